#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace KorvaneQV
{

class KorvaneQVController;

// One entry of the preset listing: a category and its presets' names.
struct PresetCategory
{
    std::string name;
    std::vector<std::string> presets;
    // The presets directly in the folder, named without a category. They are listed as "Custom",
    // and a category folder may have that name too.
    bool root = false;
};

// The product documents folder's "presets" folder; empty without a documents folder.
std::filesystem::path presetsRootFolder();

// A name the page may use for a preset: "preset" or "Category/preset", each part a plain file
// name on every platform (no separators, drive letters, control bytes, reserved characters or
// device names, and not only dots and spaces, nor ending in either).
bool isValidPresetName(std::string_view name);

// Writes the factory presets newer than installedVersion that are not there yet (an existing
// file is never replaced), then the marker with the installed version.
void installFactoryPresets(const std::filesystem::path& folder, int installedVersion);
// The version in the folder's marker file; 0 when it is missing, unreadable or below 1.
int readFactoryPresetsVersion(const std::filesystem::path& folder);

// The presets of one controller, stored as files below the presets folder. Names are UTF-8,
// "/" separates a category from the preset. UI thread only.
class PresetStore
{
public:
    explicit PresetStore(KorvaneQVController& controller);

    // The presets folder, created on demand with the factory presets installed the first time;
    // empty when there is no documents folder.
    std::filesystem::path folder();
    // "Custom" (the presets directly in the folder) first when there are any, then the
    // categories, each sorted byte-wise. Entries whose names are not UTF-8, or whose status
    // cannot be read, are left out. Throws a file-system error met while moving through a folder.
    std::vector<PresetCategory> listCategories();

    bool load(std::string_view name);
    bool save(std::string_view name);
    bool remove(std::string_view name);

private:
    // The preset file for a valid name; empty for an invalid one or without a folder.
    std::filesystem::path presetFile(std::string_view name);

    KorvaneQVController& controller;
    bool factoryChecked = false;
};

} // namespace KorvaneQV
