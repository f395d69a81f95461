#pragma once

#include "audio/AudioFile.h"
#include "audio/FileStream.h"
#include "audio/PcmDataReader.h"

#include <cstdint>
#include <string>
#include <utility>

namespace QvAudio
{

// What the WAV and AIFF readers share: the open file, its format record, the sample region read
// in blocks, and the message of a failed open, which also closes the file.
class PcmFileReader : public Reader
{
public:
    const AudioFormatInfo* info() const override { return &format; }
    std::int64_t read(float* const* channels, std::int64_t maxFrames) override
    {
        return data.read(file, channels, maxFrames);
    }
    void rewind() override { data.rewind(file); }
    const std::string& message() const { return failure; }

protected:
    bool fail(std::string text)
    {
        failure = std::move(text);
        file.close();
        return false;
    }

    FileStream file;
    AudioFormatInfo format;
    PcmDataReader data;

private:
    std::string failure;
};

} // namespace QvAudio
