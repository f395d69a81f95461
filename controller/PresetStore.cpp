/*
 * Maps the preset names used by the page to files in a presets folder under the user's documents,
 * and lists, loads, saves and deletes them. Names pass through presetFile, which validates them
 * before any path is built, and the controller does the reading and writing of the preset
 * contents. The folder is created on demand, and the factory presets are put into it when it is
 * new or has no usable version marker. A name is either "preset" or "category/preset", which
 * matches the one level of subfolders that the listing walks.
 */
#include "controller/PresetStore.h"

#include "controller/FactoryPresets.h"
#include "controller/KorvaneQVController.h"
#include "controller/PresetFile.h"
#include "controller/Utf8Text.h"
#include "update/DocumentsFolder.h"
#include "update/TextFile.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <optional>
#include <system_error>

namespace KorvaneQV
{
namespace
{

namespace fs = std::filesystem;

constexpr const char* kPresetsFolderName = "presets";
// A leading dot with no other gives the path an empty extension, so the listing never takes the
// marker for a preset.
constexpr const char* kFactoryMarkerName = ".factory-presets";
constexpr const char* kCustomCategory = "Custom";
constexpr int kInstalledFactoryVersion = 1;
constexpr std::size_t kMaxMarkerBytes = 64;
// The forward slash is not in this list because a name may hold one, between category and preset.
constexpr std::string_view kReservedCharacters = "\\:<>\"|?*";
constexpr std::array<std::string_view, 6> kDeviceNames = {"CON", "PRN",    "AUX",
                                                          "NUL", "CONIN$", "CONOUT$"};
constexpr std::array<std::string_view, 2> kNumberedDeviceNames = {"COM", "LPT"};
// A digit, or a superscript one, two or three (U+00B9, U+00B2, U+00B3 in UTF-8).
constexpr std::array<std::string_view, 13> kDeviceNumbers = {
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};

// Going through char8_t makes the path read the bytes as UTF-8; a plain char string would be read
// in the system's narrow encoding on Windows. The conversion can throw there on malformed text.
fs::path pathFromUtf8(std::string_view text)
{
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

// The file or folder name as UTF-8; nothing for a name that is not valid UTF-8 (the page could
// not be sent it) or does not convert.
std::optional<std::string> utf8Name(const fs::path& path)
{
    try
    {
        const std::u8string name = path.u8string();
        std::string text(reinterpret_cast<const char*>(name.data()), name.size());
        return isValidUtf8(text) ? std::optional(std::move(text)) : std::nullopt;
    }
    catch (...)
    {
        return std::nullopt;
    }
}

// What an entry is, following a link; file_type::none when its status cannot be read (a link
// loop, a name too long, no permission), so that one broken entry costs only itself.
fs::file_type entryType(const fs::directory_entry& entry)
{
    std::error_code error;
    const fs::file_status status = entry.status(error);
    return error ? fs::file_type::none : status.type();
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    // Sizes are compared first so that std::equal can't read past the end of b. The casts are
    // needed because toupper is undefined for negative char values.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char x, char y)
                      {
                          return std::toupper(static_cast<unsigned char>(x)) ==
                                 std::toupper(static_cast<unsigned char>(y));
                      });
}

// CON, NUL, CONIN$, COM1, LPT with a superscript digit and the like name devices on Windows,
// with any extension.
bool isDeviceName(std::string_view part)
{
    // Everything from the first dot on is ignored, so "com1.tar.gz" gives the base "com1", which
    // splits into "com" and "1" and is a device name. "COM10" leaves "10", which is not in the
    // number table, and is allowed.
    const std::string_view base = part.substr(0, part.find('.'));
    const auto named = [base](std::string_view device) { return equalsIgnoringCase(base, device); };
    if (std::any_of(kDeviceNames.begin(), kDeviceNames.end(), named))
        return true;
    const std::string_view prefix = base.substr(0, 3);
    // Uses the prefix's real length because substr(3) would throw for a base shorter than three
    // characters.
    const std::string_view number = base.substr(prefix.size());
    return std::any_of(kNumberedDeviceNames.begin(), kNumberedDeviceNames.end(),
                       [prefix](std::string_view device)
                       { return equalsIgnoringCase(prefix, device); }) &&
           std::find(kDeviceNumbers.begin(), kDeviceNumbers.end(), number) != kDeviceNumbers.end();
}

bool isValidNamePart(std::string_view part)
{
    // Refuses "." and "..", which would otherwise lead out of the intended folder, and also the
    // empty part, so that back() below has a character to read.
    if (part.find_first_not_of(". ") == std::string_view::npos)
        return false;
    // Windows drops trailing dots and spaces, so such a name would end up at a different file than
    // the one asked for.
    if (part.back() == '.' || part.back() == ' ')
        return false;
    return !isDeviceName(part);
}

// Visits the entries directly in folder. A folder that cannot be opened gives an empty walk; an
// error after the walk has begun is thrown.
template <typename Visit>
void walkFolder(const fs::path& folder, Visit&& visit)
{
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error)
        return;
    for (const fs::directory_iterator end; it != end;)
    {
        visit(*it);
        it.increment(error);
        // A failed increment turns the iterator into the end iterator, so without this check a
        // broken walk would look like a complete, shorter listing.
        if (error)
            throw fs::filesystem_error("can't list the presets", folder, error);
    }
}

// The stem of a preset file, in the folder's listing; nothing for any other entry.
std::optional<std::string> presetStem(const fs::directory_entry& entry)
{
    // The extension must match exactly, including case. Only the last one is cut off below, so
    // "Warm.v2.korvaneqvpreset" is listed as "Warm.v2".
    if (entryType(entry) != fs::file_type::regular || entry.path().extension() != kPresetExtension)
        return std::nullopt;
    return utf8Name(entry.path().stem());
}

std::vector<std::string> sortedPresetStems(const fs::path& folder)
{
    std::vector<std::string> stems;
    walkFolder(folder,
               [&](const fs::directory_entry& entry)
               {
                   if (std::optional<std::string> stem = presetStem(entry))
                       stems.push_back(std::move(*stem));
               });
    // Sorted by byte value, which puts "Zed" before "air".
    std::sort(stems.begin(), stems.end());
    return stems;
}

void writeMarker(const fs::path& folder)
{
    std::string text = std::to_string(kInstalledFactoryVersion);
    text += kPresetLineEnd;
    writeTextFileAtomically(folder / kFactoryMarkerName, text);
}

} // namespace

fs::path presetsRootFolder()
{
    const fs::path documents = userDocumentsFolder();
    return documents.empty() ? fs::path{} : documents / kPresetsFolderName;
}

// Accepts "Snare" and "Drums/Snare", and refuses "/Snare", "Drums/" and "a/b/c". Both parts must
// pass isValidNamePart on their own, so "../Snare" is refused too.
bool isValidPresetName(std::string_view name)
{
    if (name.empty() || name.front() == '/' || name.back() == '/')
        return false;
    if (std::count(name.begin(), name.end(), '/') > 1)
        return false;
    for (char c : name)
    {
        // Plain char may be signed, and the bytes of non-ASCII UTF-8 text would then be negative
        // and count as control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || kReservedCharacters.find(c) != std::string_view::npos)
            return false;
    }
    const size_t slash = name.find('/');
    if (slash == std::string_view::npos)
        return isValidNamePart(name);
    return isValidNamePart(name.substr(0, slash)) && isValidNamePart(name.substr(slash + 1));
}

void installFactoryPresets(const fs::path& folder, int installedVersion)
{
    for (const FactoryPreset& preset : factoryPresets())
    {
        // With installedVersion 0, a preset of version 1 is written; with 1 it is skipped.
        if (preset.version <= installedVersion)
            continue;
        std::error_code error;
        const fs::path dir = folder / pathFromUtf8(preset.category);
        fs::create_directories(dir, error);
        if (error)
            continue;
        const fs::path file = dir / pathFromUtf8(std::string(preset.name) + kPresetExtension);
        // Looks at the link itself and not its target, so a dangling link also counts as a file
        // that is already there.
        if (fs::symlink_status(file, error).type() != fs::file_type::not_found)
            continue; // a user's own file of that name stays as it is, and so does a file in doubt
        writeTextFileAtomically(file, writePresetText(preset.settings));
    }
    // Written last, so if the program ends during the loop, the next run finds no marker and
    // installs again, keeping the files already there.
    writeMarker(folder);
}

// Returns 0 when the marker is absent, unreadable, not a number, out of int range or below 1,
// which callers treat as nothing installed.
int readFactoryPresetsVersion(const fs::path& folder)
{
    const std::optional<std::string> text =
        readTextFile(folder / kFactoryMarkerName, kMaxMarkerBytes);
    if (!text)
        return 0;
    const size_t start = text->find_first_not_of(" \t\r\n");
    if (start == std::string::npos)
        return 0;
    // from_chars accepts neither leading blanks nor a plus sign, so both are stepped over first.
    // "+1\r\n" is read from the 1 and stops at the line end, giving 1.
    const char* first = text->data() + start + (text->at(start) == '+' ? 1 : 0);
    int version = 0;
    const auto [end, error] = std::from_chars(first, text->data() + text->size(), version);
    return error == std::errc{} && version >= 1 ? version : 0;
}

PresetStore::PresetStore(KorvaneQVController& owner) : controller(owner) {}

// Returns the presets folder, creating it if needed, or an empty path when the documents folder is
// unknown. The path is returned even if it can't be created, so callers must be ready for it not
// to exist.
fs::path PresetStore::folder()
{
    const fs::path root = presetsRootFolder();
    if (root.empty())
        return {};
    std::error_code error;
    const fs::file_type type = fs::symlink_status(root, error).type();
    // Has to be found out before create_directories, after which a new folder could not be told
    // from an old one.
    const bool existed = type != fs::file_type::not_found && type != fs::file_type::none;
    fs::create_directories(root, error);
    if (error)
        return root;
    if (!existed)
    {
        factoryChecked = true;
        installFactoryPresets(root, 0);
    }
    else if (!factoryChecked)
    {
        // Limits the marker check of an existing folder to once per store. With a valid marker
        // nothing is installed, so a factory preset the user deleted stays deleted, while removing
        // the whole folder brings the set back.
        factoryChecked = true;
        const int version = readFactoryPresetsVersion(root);
        if (version <= 0)
            installFactoryPresets(root, version);
    }
    return root;
}

std::vector<PresetCategory> PresetStore::listCategories()
{
    const fs::path root = folder();
    std::error_code error;
    if (root.empty() || !fs::is_directory(root, error))
        return {};

    std::vector<std::string> rootPresets;
    std::vector<PresetCategory> categories;
    walkFolder(root,
               [&](const fs::directory_entry& entry)
               {
                   // Preset files directly in the root are collected apart; other entries count
                   // only if they are folders, and those are searched one level deep.
                   if (std::optional<std::string> stem = presetStem(entry))
                   {
                       rootPresets.push_back(std::move(*stem));
                       return;
                   }
                   if (entryType(entry) != fs::file_type::directory)
                       return;
                   std::optional<std::string> category = utf8Name(entry.path().filename());
                   if (!category)
                       return;
                   std::vector<std::string> presets = sortedPresetStems(entry.path());
                   // A folder without presets is left out, such as one whose last preset was
                   // deleted.
                   if (!presets.empty())
                       categories.push_back({std::move(*category), std::move(presets)});
               });
    std::sort(rootPresets.begin(), rootPresets.end());
    std::sort(categories.begin(), categories.end(),
              [](const PresetCategory& a, const PresetCategory& b) { return a.name < b.name; });
    // Inserted after the sort so that the root presets stay at the front whatever the other
    // categories are called.
    if (!rootPresets.empty())
        categories.insert(categories.begin(), {kCustomCategory, std::move(rootPresets), true});
    return categories;
}

fs::path PresetStore::presetFile(std::string_view name)
{
    // Checked before folder() is called, so a bad name doesn't create the folder or install
    // anything.
    if (!isValidPresetName(name))
        return {};
    const fs::path root = folder();
    if (root.empty())
        return {};
    try
    {
        // The extension is appended to the text, because replace_extension would turn "Warm.v2"
        // into "Warm" and lose the rest of the name.
        return root / pathFromUtf8(std::string(name) + kPresetExtension);
    }
    catch (...) // a name that is not UTF-8 names no file
    {
        return {};
    }
}

bool PresetStore::load(std::string_view name)
{
    const fs::path file = presetFile(name);
    std::error_code error;
    if (file.empty() || !fs::exists(fs::symlink_status(file, error)))
        return false;
    return controller.loadPresetFile(file, std::string(name));
}

bool PresetStore::save(std::string_view name)
{
    const fs::path file = presetFile(name);
    if (file.empty())
        return false;
    return controller.savePresetFile(file, std::string(name));
}

bool PresetStore::remove(std::string_view name)
{
    const fs::path file = presetFile(name);
    std::error_code error;
    // A file that doesn't exist and one that can't be deleted both give false, and the baseline is
    // forgotten only once the file is really gone.
    if (file.empty() || !fs::remove(file, error))
        return false;
    controller.forgetBaseline(std::string(name));
    return true;
}

} // namespace KorvaneQV
