#pragma once

#include <string>

// The first free name for the restored copy of inputPath in outputFolder: stem_QV + extension,
// then stem_QV (2) + extension and so on up to (9999). Empty when every name is taken. The name
// is only chosen here; the writer creates the file exclusively later.
std::wstring makeOutputName(const std::wstring& outputFolder, const std::wstring& inputPath,
                            const std::wstring& extension);
