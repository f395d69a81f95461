#pragma once

#include "pluginterfaces/base/ibstream.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace KorvaneQV
{

constexpr size_t kStreamReadPiece = 1024;
constexpr size_t kStateReadLimit = 1024 * kStreamReadPiece; // 1 MiB

// Reads a host stream in pieces of 1024 bytes up to limit (a multiple of 1024). It stops at a
// failed read, an empty one, or after a short one: a short read means the stream is used up.
std::vector<uint8_t> readStreamFully(Steinberg::IBStream* stream, size_t limit);

} // namespace KorvaneQV
