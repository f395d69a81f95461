/*
 * Writes a sample file whose size fields are known only at the end. create comes first, then
 * writeHeader, then the sample blocks; finish pads the data, patches the size fields and closes
 * the file.
 */
#include "audio/PcmFileOutput.h"

#include "audio/ByteOrder.h"

namespace QvAudio
{

bool PcmFileOutput::create(const std::wstring& path, const PcmLayout& layout, int bits,
                           bool bigEndianFields)
{
    if (!file.createExclusive(path))
    {
        return false;
    }
    encoder.start(layout, bits);
    frameBytes = layout.frameStride;
    frames = 0;
    bigEndian = bigEndianFields;
    return true;
}

void PcmFileOutput::writeHeader(const std::uint8_t* bytes, std::size_t count)
{
    // Assigns ok outright, so the header must come before any samples.
    ok = file.write(bytes, count);
}

bool PcmFileOutput::write(const float* const* channels, std::int64_t count)
{
    if (!file.isOpen())
    {
        return false;
    }
    if (count <= 0)
    {
        return ok;
    }
    const std::vector<std::uint8_t>& block = encoder.encode(channels, count);
    if (ok)
    {
        ok = file.write(block.data(), block.size());
    }
    // Counted even when the write failed; ok carries the failure.
    frames += count;
    return ok;
}

bool PcmFileOutput::patch(const SizeField& field)
{
    std::uint8_t bytes[4];
    if (bigEndian)
    {
        storeBe32(bytes, field.value);
    }
    else
    {
        storeLe32(bytes, field.value);
    }
    return file.seek(field.offset) && file.write(bytes, sizeof bytes);
}

bool PcmFileOutput::finish(bool sizesFit, std::initializer_list<SizeField> fields)
{
    if (!file.isOpen())
    {
        return ok;
    }
    ok = ok && sizesFit;
    bool completed = true;
    // Chunks in WAV and AIFF files have even length. The pad byte must precede the patches, which
    // move the file position away from the end.
    if ((sampleBytes() & 1) != 0)
    {
        const std::uint8_t zero = 0;
        completed = file.write(&zero, 1);
    }
    for (const SizeField& field : fields)
    {
        // patch stands first so that every field is attempted even after one fails.
        completed = patch(field) && completed;
    }
    const bool closed = file.close();
    ok = ok && completed && closed;
    return ok;
}

} // namespace QvAudio
