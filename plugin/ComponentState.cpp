/*
 * Saves the parameter values as a tagged byte blob and reads them back. Writing goes from id/value
 * pairs to a chunk payload to a chunk list behind an 8-byte header. Reading undoes these steps,
 * then walks the parameter table, so each row is set once.
 */
#include "plugin/ComponentState.h"

#include "plugin/ParameterTable.h"

#include <cmath>

namespace KorvaneQV
{

std::vector<uint8_t> writeComponentState(const std::function<float(int32_t id)>& value)
{
    std::vector<ParamValue> pairs;
    const ParameterDescriptor* rows = parameterDescriptors();
    for (int slot = 0; slot < kParameterCount; ++slot)
        pairs.push_back({static_cast<uint32_t>(rows[slot].id), value(rows[slot].id)});

    StateChunk parameters{kParameterChunkId, kParameterChunkVersion, {}};
    writeParamValueList(parameters.payload, pairs, {});

    std::vector<uint8_t> bytes;
    appendU32LE(bytes, kComponentStateTag);
    appendU32LE(bytes, kComponentStateVersion);
    writeChunkList(bytes, kChunkListTag, {parameters});
    return bytes;
}

bool readComponentState(const uint8_t* data, size_t size,
                        const std::function<void(int32_t id, double normalized)>& setValue)
{
    ByteReader header{data, data == nullptr ? 0 : size};
    if (header.readU32() != kComponentStateTag || !header.ok || header.remaining() < 4)
        return false;

    // Damage after the header only costs the values it hides.
    std::vector<StateChunk> chunks;
    // The check above leaves at least 8 bytes, tag and version, so size - 8 cannot wrap; a blob of
    // exactly 8 bytes gives an empty range.
    parseChunkList(data + 8, size - 8, kChunkListTag, chunks);
    std::vector<ParamValue> pairs;
    std::vector<uint8_t> trailing;
    if (const StateChunk* chunk = findChunk(chunks, kParameterChunkId))
        readParamValueList(chunk->payload, pairs, trailing);

    const ParameterDescriptor* rows = parameterDescriptors();
    for (int slot = 0; slot < kParameterCount; ++slot)
    {
        const ParameterDescriptor& row = rows[slot];
        double value = defaultNormalizedValue(row);
        // There is no break, so for a repeated id the last finite value wins: 0.2, 0.7, NaN gives
        // 0.7.
        for (const ParamValue& pair : pairs)
        {
            if (pair.id == static_cast<uint32_t>(row.id) && std::isfinite(pair.value))
                value = clamp01(pair.value);
        }
        setValue(row.id, value);
    }
    return true;
}

} // namespace KorvaneQV
