#pragma once

#include "editor/UiSize.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace KorvaneQV
{

// "ui-size.txt" in the product's documents folder: the size a new editor starts with, as one line
// "<auto|fixed> <scale percent> <width> <height>" ended by a line feed.

// Empty when there is no documents folder.
std::filesystem::path uiSizeFilePath();

// False, with state untouched, unless the line holds the mode word and three whole decimal
// numbers in 1..100000; words after the fourth are ignored.
bool parseUiSizeLine(std::string_view line, UiSizeState& state);
std::string formatUiSizeLine(const UiSizeState& state);

// The file's state; the default without a folder, a file or a readable first line.
UiSizeState loadUiSizeFile();
// Written through a temporary file and a rename, so a failed or concurrent write never leaves a
// cut line. False when there is no folder or the write failed.
bool saveUiSizeFile(const UiSizeState& state);

} // namespace KorvaneQV
