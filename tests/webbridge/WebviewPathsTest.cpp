// The Windows web view's folders and page addresses: the browser profile's name, the content
// root and the check that a document is the page's own.

#include "webbridge/FileUrl.h"
#include "webbridge/PageUrl.h"
#include "webbridge/WebviewFolders.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// The hash covers the path's UTF-16 bytes, low byte first, and is written as sixteen hex digits.
// For "a" those bytes are 61 and 00, which gives 089be207b544f1e4, while an empty path leaves the
// FNV-1a starting value cbf29ce484222325. A changed hash would give the same module another
// folder, so the results are fixed here as literals.
TEST(UserDataFolder, IsNamedByTheFnv1aHashOfTheModulePath)
{
    struct Case
    {
        const wchar_t* path;
        const wchar_t* folder; // under C:\Local
    };
    const Case cases[] = {
        {L"", L"C:\\Local\\webbridge\\cbf29ce484222325"},
        {L"a", L"C:\\Local\\webbridge\\089be207b544f1e4"},
        {L"C:\\P\\X.vst3\\Contents\\x86_64-win\\X.vst3", L"C:\\Local\\webbridge\\86ff7ea0a691680c"},
        {L"C:\\Q\\X.vst3\\Contents\\x86_64-win\\X.vst3", L"C:\\Local\\webbridge\\897edae8dff49b25"},
        {L"C:\\Plug-ins\\491\\X.vst3", L"C:\\Local\\webbridge\\00e1c795ea5365c7"}, // leading zeros
        {L"C:\\Programme\\Kl\u00e4nge\\X.vst3", L"C:\\Local\\webbridge\\ddf2bd36b758a31f"},
        {L"\U0001F3B5", L"C:\\Local\\webbridge\\2595871c5596f281"}, // a surrogate pair
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.path)));
        EXPECT_EQ(webbridge::userDataFolderIn(L"C:\\Local", c.path), c.folder);
    }
}

TEST(ContentRoot, IsTheResourcesFolderBesideTheModuleFolder)
{
    const std::wstring longFolder(300, L'n'); // longer than the old 260-character buffers
    struct Case
    {
        std::wstring module;
        std::wstring root;
    };
    // The file name and the folder holding it are both dropped, and Resources takes that folder's
    // place. The root keeps its closing backslash, so a file name can be appended directly. A bare
    // file name has no folder to climb from and gives an empty root.
    const Case cases[] = {
        {L"C:\\P\\X.vst3\\Contents\\x86_64-win\\X.vst3", L"C:\\P\\X.vst3\\Contents\\Resources\\"},
        {L"\\\\server\\share\\X.vst3\\Contents\\x86_64-win\\X.vst3",
         L"\\\\server\\share\\X.vst3\\Contents\\Resources\\"},
        {L"C:\\" + longFolder + L"\\Contents\\x86_64-win\\X.vst3",
         L"C:\\" + longFolder + L"\\Contents\\Resources\\"},
        {L"X.vst3", L""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.module));
        EXPECT_EQ(webbridge::contentRootFor(c.module), c.root);
    }
}

TEST(ModuleFile, IsTheFileOfTheModuleHoldingTheWebView)
{
    std::wstring executable(32768, L'\0');
    // GetModuleFileNameW returns the length without the terminating null, so the resize cuts the
    // buffer to exactly the path before the comparison.
    executable.resize(GetModuleFileNameW(nullptr, executable.data(), 32768));
    EXPECT_EQ(webbridge::moduleFilePath(), executable); // linked into this test program
}

TEST(PageUrl, FolderOfUrlDropsTheFileQueryAndFragment)
{
    EXPECT_EQ(webbridge::folderOfUrl("file:///C:/R/index.html?x=/a#/b"), "file:///C:/R/");
    EXPECT_EQ(webbridge::folderOfUrl("https://example.com/editor/"), "https://example.com/editor/");
    EXPECT_EQ(webbridge::folderOfUrl("about:blank"), "");
}

TEST(PageUrl, OnlyDocumentsInsideThePageFolderBelongToThePage)
{
    constexpr auto kFolder = "file:///C:/P/X.vst3/Contents/Resources/";
    struct Case
    {
        const char* url;
        bool inside;
    };
    // Escapes count as the characters they stand for: %69ndex.html is index.html, and %2e%2e is a
    // step to the parent. Broken escapes such as %zz or a cut-off %4 are refused. The match must
    // end at a slash, which keeps Resources2 out.
    const Case cases[] = {
        {"file:///C:/P/X.vst3/Contents/Resources/index.html", true},
        {"file:///C:/P/X.vst3/Contents/Resources/panels/meters.html?tab=1#top", true},
        {"file:///c:/p/x.vst3/contents/resources/index.html", true}, // Windows ignores case
        {"FILE:///C:/P/X.vst3/Contents/Resources/index.html", true},
        {"file:///C:/P/X.vst3/Contents/Resources/%69ndex.html", true},
        {"file:///C:/P/X.vst3/Contents/Resources/", false}, // the folder itself
        {"file:///C:/P/X.vst3/Contents/Resources2/index.html", false},
        {"file:///C:/P/X.vst3/Contents/Resources/../moduleinfo.json", false},
        {"file:///C:/P/X.vst3/Contents/Resources/%2e%2e/moduleinfo.json", false},
        {"file:///C:/P/X.vst3/Contents/Resources/%2E%2E%2Fmoduleinfo.json", false},
        {"file:///C:/P/X.vst3/Contents/Resources/%zz.html", false},
        {"file:///C:/P/X.vst3/Contents/Resources/%4", false},
        {"file://evil/C:/P/X.vst3/Contents/Resources/index.html", false},
        {"https://C:/P/X.vst3/Contents/Resources/index.html", false},
        {"file:///C:/P/X.vst3/Contents/index.html#/Resources/index.html", false},
        {"about:blank", false},
        {"", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(webbridge::isUrlUnderFolder(c.url, kFolder), c.inside);
    }
    // Other schemes compare exactly; a folder without its final "/" holds nothing.
    EXPECT_TRUE(webbridge::isUrlUnderFolder("https://example.com/ed/index.html",
                                            "https://example.com/ed/"));
    EXPECT_FALSE(webbridge::isUrlUnderFolder("https://example.com/ED/index.html",
                                             "https://example.com/ed/"));
    EXPECT_FALSE(
        webbridge::isUrlUnderFolder("https://example.com/ed/index.html", "https://example.com/ed"));
    // Any text starts with an empty prefix, so an empty folder has to be refused in its own right.
    // It is also what folderOfUrl returns for about:blank.
    EXPECT_FALSE(webbridge::isUrlUnderFolder("file:///C:/R/index.html", ""));
}

TEST(PageUrl, APageInAFolderWithHashAndPercentIsStillThePages)
{
    // In a raw URL the # would start a fragment and the % an escape, so both must be encoded by
    // fileUrl and survive the comparison as ordinary characters.
    const std::string root = "C:\\Plug-ins #1\\100%\\Resources\\";
    const std::string folder = webbridge::fileUrl(root, "");
    EXPECT_TRUE(webbridge::isUrlUnderFolder(webbridge::fileUrl(root, "index.html"), folder));
    // As a browser may write it: other escapes for the same characters.
    EXPECT_TRUE(webbridge::isUrlUnderFolder(
        "file:///C:/Plug-ins%20%231/100%25/%52esources/index.html", folder));
    // Were the folder cut at its decoded #, only "Plug-ins " would be left to match, and this
    // unrelated document would pass.
    EXPECT_FALSE(webbridge::isUrlUnderFolder("file:///C:/Plug-ins%20/index.html", folder));
}

} // namespace
