#pragma once

#include "plugin/StateChunk.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace KorvaneQV
{

// The processor's component state: tag, format version and a chunk list holding one parameter
// chunk with the 13 normalized values in table order.

constexpr uint32_t kComponentStateTag = fourCharCode("KQV1");
constexpr uint32_t kComponentStateVersion = 1;
constexpr uint32_t kParameterChunkId = fourCharCode("PARM");
constexpr uint32_t kParameterChunkVersion = 1;

std::vector<uint8_t> writeComponentState(const std::function<float(int32_t id)>& value);

// False, with nothing set, unless the blob starts with the tag and holds at least 8 bytes. Every
// accepted blob sets all 13 parameters: those it does not carry (or carries only as values that
// are not finite) go back to their defaults.
bool readComponentState(const uint8_t* data, size_t size,
                        const std::function<void(int32_t id, double normalized)>& setValue);

} // namespace KorvaneQV
