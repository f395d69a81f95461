#pragma once

#include "controller/PresetBaseline.h"
#include "editor/UiSize.h"
#include "plugin/StateChunk.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace KorvaneQV
{

// The controller's own state: "KQVG", version 1, then the chunk list "KQVX" with the editor
// size ("UISZ") and, when a preset was loaded or saved, the preset baseline ("PRST").

constexpr uint32_t kControllerStateTag = fourCharCode("KQVG");
constexpr uint32_t kControllerStateVersion = 1;
constexpr uint32_t kUiSizeChunkId = fourCharCode("UISZ");
constexpr uint32_t kUiSizeChunkVersion = 1;
constexpr uint32_t kPresetChunkId = fourCharCode("PRST");
constexpr uint32_t kPresetChunkVersion = 1;
// setState reads at most this much of the host's stream.
constexpr size_t kControllerStateReadLimit = 65536;
constexpr uint32_t kMaxPresetNameBytes = 4096;

// The 16-byte payload: mode, scale in percent, width and height, sanitised.
std::vector<uint8_t> writeUiSizeChunk(const UiSizeState& state);
// Takes the whole state blob. False, with out untouched, for another tag, a version below 1, a
// missing chunk or one of version 0, and for a mode above 1 or a size or scale not above 0.
bool readUiSizeChunk(const uint8_t* blob, size_t size, uint32_t outerTag, uint32_t listTag,
                     uint32_t chunkId, UiSizeState& out);

// The name's length and bytes, then the values in ascending id as (id, float) pairs.
std::vector<uint8_t> writePresetChunk(const PresetBaseline& baseline);
// False, with name untouched, unless the payload holds a UTF-8 name of 1 to 4096 bytes and a
// whole value list.
bool readPresetChunk(const std::vector<uint8_t>& payload, std::string& name,
                     std::vector<ParamValue>& pairs);

// The controller's state blob.
std::vector<uint8_t> writeControllerState(const UiSizeState& uiSize,
                                          const PresetBaseline& baseline);

} // namespace KorvaneQV
