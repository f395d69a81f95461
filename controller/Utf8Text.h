#pragma once

#include <string_view>

namespace KorvaneQV
{

// Well-formed UTF-8: no stray continuation bytes, cut sequences, overlong forms, surrogates or
// code points above U+10FFFF.
bool isValidUtf8(std::string_view text);

} // namespace KorvaneQV
