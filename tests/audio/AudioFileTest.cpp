/*
 * Checks three parts of the audio code against known results: turning float samples into integer
 * codes, converting rates to and from the 80-bit float that AIFF stores, and choosing file names
 * and readers. The first tests work in memory from tables of inputs and expected values. The
 * dither test runs its own copy of the generator beside the quantizer, so both must draw in step.
 * The reader tests put small files into a temporary folder and compare the exact error text.
 */
#include "audio/AudioFile.h"
#include "audio/ExtendedFloat.h"
#include "audio/SampleQuantizer.h"
#include "tests/audio/AudioTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace AudioTest;

namespace
{
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

struct QuantizerCase
{
    int bits;
    float input;
    std::int32_t expected;
};

// The scale is 2^(bits - 1): at 24 bits 1.0 becomes 8388608, one above the largest code, so it is
// clamped to 8388607, while -1.0 fits exactly. NaN must give 0, because converting it to an
// integer has no defined result.
TEST(SampleQuantizer, UnditheredDepthsRoundTiesToEvenAndClamp)
{
    // One step at 24 bits, 2^-23. The half steps built from it are exact in a float, so the ties
    // are true ones: -2.5 lies midway between -3 and -2 and goes to the even -2.
    const double lsb24 = 1.0 / 8388608.0;
    const QuantizerCase cases[] = {
        {24, 1.0f, 8388607},
        {24, -1.0f, -8388608},
        {24, 0.0f, 0},
        {24, -0.0f, 0},
        {24, static_cast<float>(0.5 * lsb24), 0}, // tie: to the even 0
        {24, static_cast<float>(1.5 * lsb24), 2}, // tie: to the even 2
        {24, static_cast<float>(-2.5 * lsb24), -2},
        {24, nan, 0},
        {24, inf, 8388607},
        {24, -inf, -8388608},
        {24, 3.0f, 8388607},
        {32, 1.0f, 2147483647},
        {32, -1.0f, -2147483647 - 1},
        {32, nan, 0},
        {32, inf, 2147483647},
        {32, -inf, -2147483647 - 1},
        {32, 1e30f, 2147483647},
        {32, static_cast<float>(0.5 / 2147483648.0), 0},
        {32, static_cast<float>(1.5 / 2147483648.0), 2},
    };
    for (const QuantizerCase& c : cases)
    {
        // A new quantizer per case, so the seed check sees the effect of this one sample.
        QvAudio::SampleQuantizer quantizer;
        quantizer.reset(c.bits);
        EXPECT_EQ(quantizer.quantizeSample(c.input), c.expected)
            << c.bits << " bits, input " << c.input;
        EXPECT_EQ(quantizer.seed, QvAudio::SampleQuantizer::initialSeed)
            << "no dither above 16 bits";
    }
}

// The dither is known: the same generator drawn here gives the expected code for every sample.
double nextDither(std::uint32_t& seed)
{
    // Each sample takes two generator steps, and the low 8 bits are dropped. Both terms lie in [0,
    // 1), so their difference lies strictly between -1 and 1 and gathers round 0.
    const std::uint32_t s1 = seed * 1664525u + 1013904223u;
    const std::uint32_t s2 = s1 * 1664525u + 1013904223u;
    seed = s2;
    return static_cast<double>(s1 >> 8) / 16777216.0 - static_cast<double>(s2 >> 8) / 16777216.0;
}

TEST(SampleQuantizer, DitheredDepthsFollowTheTriangularSequence)
{
    for (const int bits : {8, 16})
    {
        const double fullScale = std::ldexp(1.0, bits - 1);
        const float inputs[] = {
            1.0f, -1.0f, 0.0f, nan, inf, -inf, static_cast<float>(0.5 / fullScale), 0.25f};
        QvAudio::SampleQuantizer quantizer;
        quantizer.reset(bits);
        // reset must leave this same seed in the quantizer, or the two sequences part at the first
        // sample.
        std::uint32_t seed = 0x9E3779B9u;
        for (int round = 0; round < 50; ++round)
        {
            for (const float x : inputs)
            {
                // Drawn before the NaN test, because the quantizer advances its generator for NaN
                // too. Skipping the draw here would shift the later samples.
                const double d = nextDither(seed);
                ASSERT_GT(d, -1.0);
                ASSERT_LT(d, 1.0);
                const std::int32_t q = quantizer.quantizeSample(x);
                std::int32_t expected = 0;
                if (!std::isnan(x))
                {
                    const double y = std::nearbyint(static_cast<double>(x) * fullScale + d);
                    expected = static_cast<std::int32_t>(std::clamp(y, -fullScale, fullScale - 1));
                }
                ASSERT_EQ(q, expected) << bits << " bits, input " << x;
                // At 8 bits 1.0 gives 128 + d, which stays above 127, so it rounds to 127 or more
                // and is clamped to 127. The dither can't pull full scale down.
                if (x == 1.0f || x == inf)
                {
                    ASSERT_EQ(q, fullScale - 1);
                }
                if (x == 0.0f)
                {
                    ASSERT_GE(q, -1);
                    ASSERT_LE(q, 1);
                }
            }
        }
        // Equal seeds after 400 samples show that no draw was missed or added.
        EXPECT_EQ(quantizer.seed, seed);
    }
}

// 44100 is 0xAC44, whose top bit is worth 2^15. The exponent field is therefore 16383 + 15 =
// 0x400E, and the significand starts with AC 44, its leading 1 stored and not implied.
TEST(ExtendedFloat, KnownRatesAndSpecialPatterns)
{
    const QvAudio::Extended80 r44100 = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
    const QvAudio::Extended80 r48000 = {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(QvAudio::doubleToExtended(44100.0), r44100);
    EXPECT_EQ(QvAudio::doubleToExtended(48000.0), r48000);
    EXPECT_EQ(QvAudio::extendedToDouble(r44100), 44100.0);
    // A double's 53-bit significand fits in the 64 bits here, so even 1/3 must come back exactly.
    for (const double rate : {8000.0, 22050.0, 88200.0, 768000.0, 44100.5, 1.0 / 3.0})
    {
        EXPECT_EQ(QvAudio::extendedToDouble(QvAudio::doubleToExtended(rate)), rate);
    }
    const QvAudio::Extended80 zero{};
    for (const double refused : {0.0, -44100.0, std::nan(""), HUGE_VAL})
    {
        EXPECT_EQ(QvAudio::doubleToExtended(refused), zero);
    }
    EXPECT_EQ(QvAudio::extendedToDouble(zero), 0.0);
    // The pattern for infinity is expected to read as NaN. In the next one, 0xC0 is 0x40 with the
    // sign bit set.
    EXPECT_TRUE(std::isnan(QvAudio::extendedToDouble({0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0})));
    EXPECT_EQ(QvAudio::extendedToDouble({0xC0, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}), -44100.0);
}

// An AIFF spelling in the input is kept, in lower case. Otherwise AIFF gets .aif and both AIFF-C
// kinds get .aifc. A kind outside the enum falls back to .wav, even for an AIFF input.
TEST(AudioFileNames, OutputExtensionKeepsAnAiffSpellingAndFollowsTheKind)
{
    struct Case
    {
        QvAudio::FileKind kind;
        const wchar_t* input;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {QvAudio::Aiff, L"/in/Take.AIFF", L".aiff"},
        {QvAudio::Aiff, L"/in/take.wav", L".aif"},
        {QvAudio::AiffC, L"/in/take.wav", L".aifc"},
        {QvAudio::AiffCLittleEndian, L"/in/take.aif", L".aif"},
        {QvAudio::AiffCLittleEndian, L"/in/take", L".aifc"},
        {QvAudio::Flac, L"/in/take.wav", L".flac"},
        {QvAudio::Wav, L"/in/take.flac", L".wav"},
        {static_cast<QvAudio::FileKind>(7), L"/in/take.aiff", L".wav"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(QvAudio::outputExtension(c.kind, c.input), c.expected) << c.kind;
    }
}

// A dot in a folder name, a leading dot and the names . and .. give no extension.
// isSupportedExtension compares case exactly, so a name needs lowerExtension first.
TEST(AudioFileNames, LowerExtensionAndSupportedExtensions)
{
    EXPECT_EQ(QvAudio::lowerExtension(L"/a/b/Song.WAV"), L".wav");
    EXPECT_EQ(QvAudio::lowerExtension(L"/a/b.dir/song"), L"");
    EXPECT_EQ(QvAudio::lowerExtension(L"/a/.hidden"), L"");
    EXPECT_EQ(QvAudio::lowerExtension(L"/a/.."), L"");
    EXPECT_EQ(QvAudio::lowerExtension(L"."), L"");
    EXPECT_EQ(QvAudio::lowerExtension(L"x.tar.FLAC"), L".flac");
    for (const wchar_t* yes : {L".wav", L".wave", L".flac", L".aif", L".aiff", L".aifc"})
    {
        EXPECT_TRUE(QvAudio::isSupportedExtension(yes)) << yes;
    }
    for (const wchar_t* no : {L".WAV", L".mp3", L"", L"wav", L".aifff"})
    {
        EXPECT_FALSE(QvAudio::isSupportedExtension(no));
    }
    EXPECT_STREQ(QvAudio::formatName(QvAudio::Wav), "WAV");
    EXPECT_STREQ(QvAudio::formatName(QvAudio::Aiff), "AIFF");
    EXPECT_STREQ(QvAudio::formatName(QvAudio::AiffC), "AIFF-C");
    EXPECT_STREQ(QvAudio::formatName(QvAudio::AiffCLittleEndian), "AIFF-C (little-endian)");
    EXPECT_STREQ(QvAudio::formatName(QvAudio::Flac), "FLAC");
    EXPECT_STREQ(QvAudio::formatName(static_cast<QvAudio::FileKind>(-3)), "WAV");
}

// The first bytes choose the reader: a broken RIFF file named .aiff gets the WAV message. When the
// bytes match no format, the extension picks the message, and no extension counts as WAV.
TEST(OpenReader, ContentDecidesBeforeTheExtension)
{
    TempFolder folder;
    const auto wavNamedFlac = folder.file("really-wav.flac");
    std::filesystem::copy_file(fixture("wav-pcm16-stereo.wav"), wavNamedFlac);
    auto reader = openOrFail(wavNamedFlac);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->kind, QvAudio::Wav);

    struct Case
    {
        const char* name;
        Bytes content;
        const char* message;
    };
    const Case cases[] = {
        {"headerless.aiff", Bytes(64, 0x11), "not an AIFF file (no FORM header)"},
        {"short.aif", {'F', 'O'}, "not an AIFF file (no FORM header)"},
        {"short.flac", {'f', 'L'}, "not a FLAC file"},
        {"short.wav", {'R'}, "not a WAV file (no RIFF header)"},
        {"noextension", {}, "not a WAV file (no RIFF header)"},
        {"riff-but-broken.aiff",
         {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'X'},
         "not a WAV file (no WAVE tag)"},
    };
    for (const Case& c : cases)
    {
        writeBytes(folder.file(c.name), c.content);
        std::string error;
        EXPECT_FALSE(QvAudio::openReader(folder.file(c.name).wstring(), error)) << c.name;
        EXPECT_EQ(error, c.message) << c.name;
    }
    std::string error;
    EXPECT_FALSE(QvAudio::openReader(folder.file("missing.wav").wstring(), error));
    EXPECT_EQ(error, "can't open the file");
}

TEST(OpenReader, WidePathsWithNonAsciiNamesWork)
{
    TempFolder folder;
    // Appending an empty name leaves a trailing separator, so the file names can be joined on as
    // plain text.
    const std::wstring folderName = folder.file("").wstring(); // plain ASCII
    // These characters take two, three and four bytes in UTF-8, and the last needs two units where
    // wchar_t has 16 bits.
    const std::wstring input = folderName + L"K\u00F6rvane \u266B \U0001F3B5.wav";
    const std::wstring output = folderName + L"\u00E9crit.flac";
    std::filesystem::copy_file(fixture("wav-pcm16-stereo.wav"), nativePath(input));
    std::string error;
    EXPECT_TRUE(QvAudio::openReader(input, error)) << error;
    auto writer = QvAudio::createWriter(output, QvAudio::Flac, 1, 44100, 16, false, 0);
    ASSERT_TRUE(writer);
    EXPECT_TRUE(writer->finish());
    EXPECT_TRUE(std::filesystem::exists(nativePath(output)));
}
} // namespace
