/*
 * Checks the folder userDocumentsFolder derives from the environment: the user profile on Windows,
 * and XDG_DOCUMENTS_DIR, then HOME, elsewhere. The tests set the variables and then call the
 * function, so its answer must follow the environment as it is at that moment. ScopedVariable puts
 * the old value back at the end of its scope, which keeps one case from leaking into the next.
 * Without a usable absolute base the expected answer is an empty path.
 */
#include "update/DocumentsFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace
{

// Sets or clears one environment variable for the test's lifetime.
class ScopedVariable
{
public:
    ScopedVariable(const char* variable, const char* value) : name(variable)
    {
        // Copied into a string before set runs, because the pointer from getenv may not survive a
        // change to the environment.
        if (const char* old = std::getenv(variable))
            previous = old;
        set(value);
    }
    ~ScopedVariable() { set(previous ? previous->c_str() : nullptr); }

private:
    void set(const char* value)
    {
#ifdef _WIN32
        // An empty value removes the variable on Windows, so null and "" do the same here.
        _putenv_s(name, value ? value : "");
#else
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
#endif
    }

    // Only the pointer is kept, so the text must outlive this object, as string literals do.
    const char* name;
    // Holds nothing if the variable was unset, and the destructor then clears it again.
    std::optional<std::string> previous;
};

#ifdef _WIN32
TEST(DocumentsFolder, IsTheProfileDocumentsFolderWithTheProductName)
{
    ScopedVariable profile("USERPROFILE", "C:\\Users\\Ana");
    EXPECT_EQ(KorvaneQV::userDocumentsFolder(),
              std::filesystem::path(L"C:\\Users\\Ana\\Documents\\KorvaneQV"));
}

TEST(DocumentsFolder, KeepsAProfileNameOutsideTheAnsiCodePage)
{
    // Set through the wide call, since a narrow string could lose these characters in the code
    // page.
    _wputenv_s(L"USERPROFILE", L"C:\\Users\\\u674e\u534e");
    EXPECT_EQ(KorvaneQV::userDocumentsFolder().wstring(),
              L"C:\\Users\\\u674e\u534e\\Documents\\KorvaneQV");
    _wputenv_s(L"USERPROFILE", L"");
}

TEST(DocumentsFolder, IsEmptyForAMissingOrRelativeProfile)
{
    // The last value starts with a backslash but names no drive, so it is not absolute.
    for (const char* value : {"", "Users\\Ana", "\\Users\\Ana"})
    {
        SCOPED_TRACE(value);
        ScopedVariable profile("USERPROFILE", value);
        EXPECT_TRUE(KorvaneQV::userDocumentsFolder().empty());
    }
}
#else
TEST(DocumentsFolder, PrefersTheXdgDocumentsFolderOverHome)
{
    ScopedVariable home("HOME", "/home/ana");
    {
        ScopedVariable documents("XDG_DOCUMENTS_DIR", "/home/ana/Dokumente");
        EXPECT_EQ(KorvaneQV::userDocumentsFolder(), "/home/ana/Dokumente/KorvaneQV");
    }
    // Without the variable, HOME is used and "Documents" is added; an XDG folder gets only the
    // product name.
    ScopedVariable documents("XDG_DOCUMENTS_DIR", nullptr);
    EXPECT_EQ(KorvaneQV::userDocumentsFolder(), "/home/ana/Documents/KorvaneQV");
}

TEST(DocumentsFolder, KeepsUtf8NamesAsTheyAre)
{
    ScopedVariable documents("XDG_DOCUMENTS_DIR", "/home/z\xc3\xa9_\xe6\x9d\x8e");
    EXPECT_EQ(KorvaneQV::userDocumentsFolder(),
              std::filesystem::path(u8"/home/z\u00e9_\u674e/KorvaneQV"));
}

TEST(DocumentsFolder, IsEmptyWithoutAnAbsoluteBase)
{
    struct Case
    {
        const char* documents;
        const char* home;
    };
    // A bare "/" must give an empty path too; HOME is unset there, so no fallback can hide the
    // refusal.
    for (const Case& c : {Case{nullptr, nullptr}, Case{"", ""}, Case{"Documents", nullptr},
                          Case{nullptr, "relative/home"}, Case{"/", nullptr}})
    {
        SCOPED_TRACE(std::string(c.documents ? c.documents : "(unset)") + " " +
                     (c.home ? c.home : "(unset)"));
        ScopedVariable documents("XDG_DOCUMENTS_DIR", c.documents);
        ScopedVariable home("HOME", c.home);
        EXPECT_TRUE(KorvaneQV::userDocumentsFolder().empty());
    }
}
#endif

} // namespace
