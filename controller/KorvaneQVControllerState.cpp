// The controller's own state in the host's project: the editor size and the preset baseline.

#include "controller/ControllerState.h"
#include "controller/KorvaneQVController.h"
#include "editor/UiSizeRegistry.h"
#include "plugin/ParameterTable.h"
#include "plugin/StreamReading.h"

#include <cmath>

namespace KorvaneQV
{

using namespace Steinberg;
using namespace Steinberg::Vst;

tresult PLUGIN_API KorvaneQVController::getState(IBStream* state)
{
    if (state == nullptr)
        return kResultFalse;
    std::vector<uint8_t> bytes =
        writeControllerState(UiSizeRegistry::instance().get(this), presetBaseline);
    int32 written = 0;
    const auto size = static_cast<int32>(bytes.size());
    if (state->write(bytes.data(), size, &written) != kResultOk || written != size)
        return kResultFalse;
    return kResultOk;
}

tresult PLUGIN_API KorvaneQVController::setState(IBStream* state)
{
    if (state == nullptr)
        return kResultFalse;
    const std::vector<uint8_t> bytes = readStreamFully(state, kControllerStateReadLimit);

    UiSizeState uiSize;
    if (readUiSizeChunk(bytes.data(), bytes.size(), kControllerStateTag, kChunkListTag,
                        kUiSizeChunkId, uiSize))
        UiSizeRegistry::instance().set(this, uiSize);

    // A project saved without a preset leaves none, whatever was loaded before.
    presetBaseline = {};
    ByteReader header{bytes.data(), bytes.size()};
    if (header.readU32() != kControllerStateTag || bytes.size() < 8)
        return kResultOk;
    // The version word is not examined here: a preset name outlives a damaged size chunk.
    std::vector<StateChunk> chunks;
    parseChunkList(bytes.data() + 8, bytes.size() - 8, kChunkListTag, chunks);
    const StateChunk* preset = findChunk(chunks, kPresetChunkId);
    std::string name;
    std::vector<ParamValue> pairs;
    if (preset == nullptr || preset->version != kPresetChunkVersion ||
        !readPresetChunk(preset->payload, name, pairs))
        return kResultOk;
    presetBaseline.name = name;
    for (const ParamValue& pair : pairs)
    {
        if (getParameterObject(pair.id) != nullptr && std::isfinite(pair.value))
            presetBaseline.values[pair.id] = clamp01(pair.value);
    }
    return kResultOk;
}

} // namespace KorvaneQV
