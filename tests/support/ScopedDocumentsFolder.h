#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

// Points the product's documents folder at a fresh temporary folder (or at none) for one test,
// and puts the environment back afterwards.
class ScopedDocumentsFolder
{
public:
    enum class Kind
    {
        Temporary,
        Missing,
    };

    explicit ScopedDocumentsFolder(Kind kind = Kind::Temporary)
    {
        if (const char* old = std::getenv(kVariable))
            previous = old;
        if (kind == Kind::Missing)
        {
            // A relative base names no folder.
            set("not-absolute");
            return;
        }
        // Test programs run in parallel, so the name must differ between processes too.
        base = std::filesystem::temp_directory_path() /
               ("kqv-documents-" + std::to_string(std::random_device{}()) + "-" +
                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        std::filesystem::remove_all(base);
        std::filesystem::create_directories(base);
        set(base.string().c_str());
    }
    ~ScopedDocumentsFolder()
    {
        set(previous ? previous->c_str() : nullptr);
        if (!base.empty())
            std::filesystem::remove_all(base);
    }
    // The temporary folder (not the product folder inside it); empty for Kind::Missing.
    const std::filesystem::path& folder() const { return base; }
    // The product's folder inside it, where the plug-in keeps its files.
    std::filesystem::path productFolder() const
    {
#ifdef _WIN32
        return base / "Documents" / "KorvaneQV";
#else
        return base / "KorvaneQV";
#endif
    }
    // Turns the update check off in the product folder's settings, as a user can, so that a
    // test (or a host it starts) that opens the editor never asks the maker's service.
    void turnUpdateCheckOff() const
    {
        const std::filesystem::path product = productFolder();
        std::filesystem::create_directories(product);
        std::ofstream(product / "update-settings.txt") << "check=0\nskip=\nremind-until=0\n";
    }
    ScopedDocumentsFolder(const ScopedDocumentsFolder&) = delete;
    ScopedDocumentsFolder& operator=(const ScopedDocumentsFolder&) = delete;

private:
#ifdef _WIN32
    static constexpr const char* kVariable = "USERPROFILE";
    void set(const char* value)
    {
        _putenv_s(kVariable, value ? value : "");
    }
#else
    static constexpr const char* kVariable = "XDG_DOCUMENTS_DIR";
    void set(const char* value)
    {
        if (value)
            setenv(kVariable, value, 1);
        else
            unsetenv(kVariable);
    }
#endif

    std::filesystem::path base;
    std::optional<std::string> previous;
};
