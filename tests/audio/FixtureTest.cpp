/*
 * Reads ready-made audio files and compares format and samples with values computed here.
 * patternCode recomputes the integer code stored at a given frame and channel, and expectedSample
 * turns it into the float a reader should deliver for that file's encoding. The test walks a table
 * of fixtures, checks the reported format first and then compares the samples exactly, without a
 * tolerance.
 */
#include "audio/AudioFile.h"
#include "tests/audio/AudioTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace AudioTest;

namespace
{
// An odd count, so the 8-bit mono files hold an odd number of sample bytes.
constexpr std::int64_t fixtureFrames = 301;

// The pattern make-fixtures.sh stores: the extreme codes first, then pseudo-random ones.
std::int64_t patternCode(std::int64_t k, int c, int bits)
{
    if (k == 0)
    {
        return -(std::int64_t{1} << (bits - 1));
    }
    if (k == 1)
    {
        return (std::int64_t{1} << (bits - 1)) - 1;
    }
    // Both products wrap modulo 2^32. Taking the top bits through a signed shift keeps the code
    // within the depth: k = 2, c = 0 gives 0x3C6EF362, which is 15470 at 16 bits and 60 at 8 bits.
    const auto u = static_cast<std::uint32_t>(static_cast<std::uint64_t>(k) * 0x9E3779B1u) ^
                   static_cast<std::uint32_t>(static_cast<std::uint64_t>(c) * 0x85EBCA77u);
    return static_cast<std::int32_t>(u) >> (32 - bits);
}

enum class Pattern
{
    Integer,  // code of the file's depth over its full scale
    Float24,  // 24-bit codes stored as floats
    Double24, // (24-bit code + 1/3) stored as doubles, rounded to float when read
};

float expectedSample(Pattern pattern, std::int64_t k, int c, int bits)
{
    switch (pattern)
    {
    case Pattern::Integer:
        return static_cast<float>(static_cast<double>(patternCode(k, c, bits)) /
                                  std::ldexp(1.0, bits - 1));
    // The float patterns ignore bits, which is then the container's 32 or 64 and not the depth of
    // the codes.
    case Pattern::Float24:
        return static_cast<float>(static_cast<double>(patternCode(k, c, 24)) / 8388608.0);
    case Pattern::Double24:
        break;
    }
    // The added third does not fit in a float next to a large code, so this also checks how the
    // reader rounds doubles.
    return static_cast<float>((static_cast<double>(patternCode(k, c, 24)) + 1.0 / 3.0) / 8388608.0);
}

struct Fixture
{
    const char* file;
    QvAudio::FileKind kind;
    int channels;
    double rate;
    // Depth the reader must report; for Pattern::Integer also the depth of the codes.
    int bits;
    bool isFloat;
    Pattern pattern;
};

TEST(Fixtures, ToolMadeFilesReadAsTheirKnownSamples)
{
    const Fixture fixtures[] = {
        {"wav-pcm16-stereo.wav", QvAudio::Wav, 2, 44100, 16, false, Pattern::Integer},
        {"wav-extensible-s24-stereo.wav", QvAudio::Wav, 2, 48000, 24, false, Pattern::Integer},
        {"wav-u8-mono.wav", QvAudio::Wav, 1, 22050, 8, false, Pattern::Integer},
        {"wav-f32-stereo.wav", QvAudio::Wav, 2, 44100, 32, true, Pattern::Float24},
        {"wav-f64-stereo.wav", QvAudio::Wav, 2, 44100, 64, true, Pattern::Double24},
        {"aiff-s24-comment.aif", QvAudio::Aiff, 2, 48000, 24, false, Pattern::Integer},
        {"aiff-s8-mono.aif", QvAudio::Aiff, 1, 22050, 8, false, Pattern::Integer},
        {"aifc-none-s16.aifc", QvAudio::AiffC, 2, 44100, 16, false, Pattern::Integer},
        {"aifc-twos-s16.aifc", QvAudio::AiffC, 2, 44100, 16, false, Pattern::Integer},
        {"aifc-sowt-s16.aifc", QvAudio::AiffCLittleEndian, 2, 44100, 16, false, Pattern::Integer},
        {"aifc-fl32.aifc", QvAudio::AiffC, 2, 44100, 32, true, Pattern::Float24},
        {"flac-12-stereo.flac", QvAudio::Flac, 2, 44100, 12, false, Pattern::Integer},
        {"flac-16-stereo.flac", QvAudio::Flac, 2, 44100, 16, false, Pattern::Integer},
        {"flac-20-stereo.flac", QvAudio::Flac, 2, 96000, 20, false, Pattern::Integer},
    };
    for (const Fixture& f : fixtures)
    {
        auto reader = openOrFail(fixture(f.file));
        // The lines below dereference the reader, so a file that does not open must end the test
        // here.
        ASSERT_TRUE(reader);
        const QvAudio::AudioFormatInfo& info = *reader->info();
        EXPECT_EQ(reader->kind, f.kind) << f.file;
        EXPECT_EQ(info.channels, f.channels) << f.file;
        EXPECT_EQ(info.sampleRate, f.rate) << f.file;
        EXPECT_EQ(info.bitsPerSample, f.bits) << f.file;
        EXPECT_EQ(info.isFloat, f.isFloat) << f.file;
        EXPECT_EQ(info.frames, fixtureFrames) << f.file;
        const Channels samples = readAll(*reader, 100);
        ASSERT_EQ(static_cast<int>(samples.size()), f.channels);
        for (int c = 0; c < f.channels; ++c)
        {
            ASSERT_EQ(static_cast<std::int64_t>(samples[static_cast<std::size_t>(c)].size()),
                      fixtureFrames);
            for (std::int64_t k = 0; k < fixtureFrames; ++k)
            {
                ASSERT_EQ(samples[static_cast<std::size_t>(c)][static_cast<std::size_t>(k)],
                          expectedSample(f.pattern, k, c, f.bits))
                    << f.file << " channel " << c << " frame " << k;
            }
        }
        if (f.pattern == Pattern::Integer)
        {
            // Checked against a literal, independent of expectedSample: the lowest code is exactly
            // -1, as in -32768 / 32768.
            EXPECT_EQ(samples[0][0], -1.0f) << f.file;
        }
    }
}
} // namespace
