#pragma once

#include "audio/FileStream.h"
#include "audio/PcmEncoder.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace QvAudio
{

// What the WAV and AIFF writers share: the exclusively created file, the sample blocks after the
// header and the size fields patched when the file is finished. A failed step is remembered, so
// that finish reports every failure on the way.
class PcmFileOutput
{
public:
    struct SizeField
    {
        std::int64_t offset;
        std::uint32_t value;
    };

    bool create(const std::wstring& path, const PcmLayout& layout, int bits, bool bigEndianFields);
    void writeHeader(const std::uint8_t* bytes, std::size_t count);
    bool write(const float* const* channels, std::int64_t frames);

    std::int64_t framesWritten() const { return frames; }
    std::int64_t sampleBytes() const { return frames * frameBytes; }

    // Adds the pad byte after an odd number of sample bytes, patches the fields in order and
    // closes. A size that does not fit its field fails the file, which is still completed.
    bool finish(bool sizesFit, std::initializer_list<SizeField> fields);

private:
    bool patch(const SizeField& field);

    FileStream file;
    PcmEncoder encoder;
    std::int64_t frameBytes = 0;
    std::int64_t frames = 0;
    bool bigEndian = false;
    bool ok = false;
};

} // namespace QvAudio
