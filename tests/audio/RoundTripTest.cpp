/*
 * Writes files with the library's own writers and checks them in two ways: by reading them back
 * through its readers, and by looking at the raw bytes. The round-trip tests send a synthetic
 * signal through each listed encoding and compare it with a prediction made by the library's
 * quantizer. The header tests compare sizes, tags and offsets with fixed numbers, so an error
 * shared by writer and reader still shows. The remaining tests cover the writers' life cycle:
 * finishing twice, writing after the end, existing files and refused formats.
 */
#include "audio/AudioFile.h"
#include "audio/ByteOrder.h"
#include "audio/SampleQuantizer.h"
#include "tests/audio/AudioTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace AudioTest;

namespace
{
// One writer request and what the reader should make of the result. readsAs differs from kind
// where the request cannot be stored as asked: 32-bit float AIFF comes back as AiffC.
struct Encoding
{
    QvAudio::FileKind kind;
    int bits;
    bool isFloat;
    QvAudio::FileKind readsAs;
    const char* extension;
};

const Encoding encodings[] = {
    {QvAudio::Wav, 8, false, QvAudio::Wav, ".wav"},
    {QvAudio::Wav, 16, false, QvAudio::Wav, ".wav"},
    {QvAudio::Wav, 24, false, QvAudio::Wav, ".wav"},
    {QvAudio::Wav, 32, false, QvAudio::Wav, ".wav"},
    {QvAudio::Wav, 32, true, QvAudio::Wav, ".wav"},
    {QvAudio::Wav, 64, true, QvAudio::Wav, ".wav"},
    {QvAudio::Aiff, 8, false, QvAudio::Aiff, ".aif"},
    {QvAudio::Aiff, 16, false, QvAudio::Aiff, ".aif"},
    {QvAudio::Aiff, 24, false, QvAudio::Aiff, ".aif"},
    {QvAudio::Aiff, 32, false, QvAudio::Aiff, ".aif"},
    {QvAudio::Aiff, 32, true, QvAudio::AiffC, ".aifc"},
    {QvAudio::AiffC, 16, false, QvAudio::AiffC, ".aifc"},
    {QvAudio::AiffC, 24, false, QvAudio::AiffC, ".aifc"},
    {QvAudio::AiffC, 32, true, QvAudio::AiffC, ".aifc"},
    {QvAudio::AiffCLittleEndian, 8, false, QvAudio::AiffCLittleEndian, ".aifc"},
    {QvAudio::AiffCLittleEndian, 16, false, QvAudio::AiffCLittleEndian, ".aifc"},
    {QvAudio::AiffCLittleEndian, 24, false, QvAudio::AiffCLittleEndian, ".aifc"},
    {QvAudio::AiffCLittleEndian, 32, false, QvAudio::AiffCLittleEndian, ".aifc"},
    {QvAudio::Flac, 4, false, QvAudio::Flac, ".flac"},
    {QvAudio::Flac, 8, false, QvAudio::Flac, ".flac"},
    {QvAudio::Flac, 12, false, QvAudio::Flac, ".flac"},
    {QvAudio::Flac, 16, false, QvAudio::Flac, ".flac"},
    {QvAudio::Flac, 20, false, QvAudio::Flac, ".flac"},
    {QvAudio::Flac, 24, false, QvAudio::Flac, ".flac"},
    {QvAudio::Flac, 32, false, QvAudio::Flac, ".flac"},
};

// Full scale, clipping, tiny values, silence and a sweep of ordinary levels.
Channels testSignal(int channels, std::int64_t frames)
{
    Channels out(static_cast<std::size_t>(channels));
    const float specials[] = {1.0f, -1.0f, 0.0f, 1.5f, -2.0f, 1e-9f, -0.999f, 0.5f};
    for (int c = 0; c < channels; ++c)
    {
        for (std::int64_t i = 0; i < frames; ++i)
        {
            // The shift by 3 makes the channels differ, so swapped channels are noticed. The first
            // special value, 1.0, falls on frame 0 of channel 0, while channel 1 meets its first
            // special, -1.0, on frame 2, where k is 5.
            const auto k = static_cast<std::size_t>(i + 3 * c);
            out[static_cast<std::size_t>(c)].push_back(
                k % 5 == 0 ? specials[(k / 5) % 8]
                           : static_cast<float>(0.9 * std::sin(0.05 * static_cast<double>(k) + c)));
        }
    }
    return out;
}

// What the file should hold: float formats keep the samples, integer ones their codes.
Channels expectedReadBack(const Channels& input, const Encoding& e)
{
    if (e.isFloat)
    {
        // Float files are not clipped: 1.5 and -2.0 must come back unchanged.
        return input;
    }
    Channels out = input;
    QvAudio::SampleQuantizer quantizer;
    quantizer.reset(e.bits);
    // Codes are scaled by 2^(bits - 1): at 16 bits a code of 16384 reads as 0.5 and -32768 as -1.
    const double fullScale = std::ldexp(1.0, e.bits - 1);
    // One quantizer serves all channels and receives the samples in interleaved order. Exchanging
    // the two loops would change the order in which any state it keeps moves on, and the
    // prediction could then differ from the file.
    for (std::size_t i = 0; i < input[0].size(); ++i)
    {
        for (std::size_t c = 0; c < input.size(); ++c)
        {
            out[c][i] = static_cast<float>(quantizer.quantizeSample(input[c][i]) / fullScale);
        }
    }
    return out;
}

TEST(RoundTrip, EveryEncodingChannelCountAndLength)
{
    TempFolder folder;
    int fileNumber = 0;
    for (const Encoding& e : encodings)
    {
        for (const int channels : {1, 2})
        {
            // The short lengths give an empty file and, in 8-bit and 24-bit mono, odd amounts of
            // sample data: 3 frames at 24 bits are 9 bytes.
            for (const std::int64_t frames : {0, 1, 3, 1025})
            {
                const std::string label = std::to_string(e.kind) + "/" + std::to_string(e.bits) +
                                          (e.isFloat ? "f" : "i") + "/" + std::to_string(channels) +
                                          "ch/" + std::to_string(frames);
                const auto path = folder.file(std::to_string(fileNumber++) + e.extension);
                const Channels input = testSignal(channels, frames);
                auto writer = QvAudio::createWriter(path.wstring(), e.kind, channels, 48000.0,
                                                    e.bits, e.isFloat, frames);
                ASSERT_TRUE(writer) << label;
                ASSERT_TRUE(writeAll(*writer, input, 400)) << label;
                // Destroys the writer before the file is opened for reading.
                writer.reset();

                auto reader = openOrFail(path);
                ASSERT_TRUE(reader) << label;
                const QvAudio::AudioFormatInfo& info = *reader->info();
                EXPECT_EQ(reader->kind, e.readsAs) << label;
                EXPECT_EQ(info.channels, channels) << label;
                EXPECT_EQ(info.sampleRate, 48000.0) << label;
                EXPECT_EQ(info.bitsPerSample, e.bits) << label;
                EXPECT_EQ(info.isFloat, e.isFloat) << label;
                EXPECT_EQ(info.frames, frames) << label;
                const Channels expected = expectedReadBack(input, e);
                EXPECT_EQ(readAll(*reader, 256), expected) << label;
                // The reader stands at the end of the file by now, so this checks that rewind also
                // works from there. The format is not read again; only the samples are compared.
                reader->rewind();
                EXPECT_EQ(readAll(*reader, 1000), expected) << label << " after rewind";
            }
        }
    }
}

// Rewinds twice, once from the end after a full read and once from frame 5000 of 10000, then reads
// a few frames and compares them with the start of the full read. The reference comes from the
// same reader, so only the position is tested here, not the sample values.
TEST(RoundTrip, RewindInTheMiddleRestartsAtTheFirstFrame)
{
    TempFolder folder;
    for (const char* name : {"a.wav", "a.aif", "a.flac"})
    {
        const auto path = folder.file(name);
        const QvAudio::FileKind kind =
            QvAudio::lowerExtension(path.wstring()) == L".flac"  ? QvAudio::Flac
            : QvAudio::lowerExtension(path.wstring()) == L".aif" ? QvAudio::Aiff
                                                                 : QvAudio::Wav;
        const Channels input = testSignal(2, 10000);
        auto writer = QvAudio::createWriter(path.wstring(), kind, 2, 44100.0, 24, false, 10000);
        // The writer stays alive while the reader opens the file, so the file must be complete
        // once writeAll returns.
        ASSERT_TRUE(writer && writeAll(*writer, input));
        auto reader = openOrFail(path);
        ASSERT_TRUE(reader);
        const Channels all = readAll(*reader);
        reader->rewind();
        std::vector<float> left(5000), right(5000);
        float* pointers[] = {left.data(), right.data()};
        ASSERT_EQ(reader->read(pointers, 5000), 5000);
        reader->rewind();
        ASSERT_EQ(reader->read(pointers, 10), 10) << name;
        EXPECT_EQ(std::vector<float>(left.begin(), left.begin() + 10),
                  std::vector<float>(all[0].begin(), all[0].begin() + 10))
            << name;
        // Ten frames have been taken since the rewind, so 9990 of the 10000 must be left.
        EXPECT_EQ(readAll(*reader)[1].size(), 9990u) << name;
    }
}

// Writes the same signal twice for each format and depth and compares the whole files. Anything
// that varies between runs, such as a time stamp or a random seed, would break this.
TEST(RoundTrip, SameSamplesGiveByteIdenticalFiles)
{
    TempFolder folder;
    const Channels input = testSignal(2, 3000);
    for (const auto& [kind, name] :
         {std::pair{QvAudio::Wav, "wav"}, std::pair{QvAudio::Aiff, "aif"},
          std::pair{QvAudio::Flac, "flac"}})
    {
        for (const int bits : {8, 16})
        {
            for (const char* copy : {"1", "2"})
            {
                auto writer = QvAudio::createWriter(
                    folder.file(std::string(name) + std::to_string(bits) + copy).wstring(), kind, 2,
                    44100.0, bits, false, 3000);
                // The two copies pass different values, 1024 and 77, as the last argument; the
                // bytes in the file must not depend on it.
                ASSERT_TRUE(writer && writeAll(*writer, input, copy[0] == '1' ? 1024 : 77));
            }
            const std::string stem = std::string(name) + std::to_string(bits);
            EXPECT_EQ(readBytes(folder.file(stem + "1")), readBytes(folder.file(stem + "2")))
                << stem;
        }
    }
}

// A file to write and the bytes it must consist of. fileBytes counts the pad byte, whereas the
// size field of a data chunk does not.
struct Layout
{
    QvAudio::FileKind kind;
    int channels;
    int bits;
    bool isFloat;
    std::int64_t frames;
    std::size_t fileBytes;
    // Each (offset, big-endian, expected 32-bit value) must hold in the finished file.
    std::vector<std::tuple<std::size_t, bool, std::uint32_t>> fields;
};

TEST(WrittenHeaders, SizesPadBytesAndVariantOffsets)
{
    // First row: 44 header bytes + 3 samples + 1 pad byte = 48; the size at offset 4 leaves out
    // the first 8 bytes, giving 40, and the one at offset 40 holds the bare 3. Float WAV has a
    // frame count at 44, which moves the data size to 52: 5 stereo frames of 4-byte samples are 40
    // bytes. The sound chunk of the AIFF kinds counts 8 extra bytes before the samples, so one
    // 8-bit sample gives 9 at offset 42.
    const Layout layouts[] = {
        {QvAudio::Wav, 1, 8, false, 3, 48, {{4, false, 40}, {40, false, 3}}},
        {QvAudio::Wav, 2, 16, false, 0, 44, {{4, false, 36}, {16, false, 16}, {40, false, 0}}},
        {QvAudio::Wav, 2, 32, true, 0, 56, {{4, false, 48}, {44, false, 0}, {52, false, 0}}},
        {QvAudio::Wav, 2, 32, true, 5, 96, {{4, false, 88}, {44, false, 5}, {52, false, 40}}},
        {QvAudio::Aiff, 1, 8, false, 1, 56, {{4, true, 48}, {22, true, 1}, {42, true, 9}}},
        {QvAudio::AiffC,
         1,
         16,
         false,
         2,
         90,
         {{4, true, 82}, {28, true, 38}, {34, true, 2}, {74, true, 12}}},
        {QvAudio::AiffCLittleEndian, 1, 16, false, 2, 76, {{28, true, 24}, {60, true, 12}}},
        {QvAudio::AiffC, 1, 32, true, 2, 100, {{4, true, 92}, {28, true, 44}, {80, true, 16}}},
    };
    TempFolder folder;
    int n = 0;
    for (const Layout& layout : layouts)
    {
        const auto path = folder.file(std::to_string(n++));
        // Zero frames are announced whatever follows, so the sizes in the header must come from
        // what was really written.
        auto writer = QvAudio::createWriter(path.wstring(), layout.kind, layout.channels, 44100.0,
                                            layout.bits, layout.isFloat, 0);
        ASSERT_TRUE(writer && writeAll(*writer, testSignal(layout.channels, layout.frames)));
        const Bytes bytes = readBytes(path);
        // Must stop the test on a mismatch, because the offsets below index into bytes unchecked.
        // n has already been advanced, so messages count the layouts from 1.
        ASSERT_EQ(bytes.size(), layout.fileBytes) << n;
        for (const auto& [offset, big, value] : layout.fields)
        {
            const std::uint32_t stored =
                big ? QvAudio::loadBe32(&bytes[offset]) : QvAudio::loadLe32(&bytes[offset]);
            EXPECT_EQ(stored, value) << "layout " << n << " offset " << offset;
        }
    }
}

// Checks the identifying tags at fixed offsets: the form type at 8, the version chunk at 12 with
// its value at 20, and the compression type at 50. The third case asks for plain AIFF with float
// samples and must still come out as an AIFC form.
TEST(WrittenHeaders, AiffCVariantsCarryTheirCompressionTypes)
{
    TempFolder folder;
    const struct
    {
        QvAudio::FileKind kind;
        bool isFloat;
        const char* type;
        std::size_t at;
    } cases[] = {{QvAudio::AiffC, false, "NONE", 50},
                 {QvAudio::AiffCLittleEndian, false, "sowt", 50},
                 {QvAudio::Aiff, true, "fl32", 50}};
    for (const auto& c : cases)
    {
        const auto path = folder.file(c.type);
        auto writer = QvAudio::createWriter(path.wstring(), c.kind, 1, 44100.0, c.isFloat ? 32 : 16,
                                            c.isFloat, 0);
        // Finishing without a single write must still leave a complete header.
        ASSERT_TRUE(writer && writer->finish());
        const Bytes bytes = readBytes(path);
        EXPECT_TRUE(QvAudio::hasTag(&bytes[8], "AIFC"));
        EXPECT_TRUE(QvAudio::hasTag(&bytes[12], "FVER"));
        EXPECT_EQ(QvAudio::loadBe32(&bytes[20]), 0xA2805140u);
        EXPECT_EQ(std::string(&bytes[c.at], &bytes[c.at] + 4), c.type);
    }
}

// Takes a copy of the file after the first finish, then calls finish and write again. The second
// finish must succeed, the write must be refused, and neither may change a byte.
TEST(Writers, FinishIsIdempotentAndEndsWriting)
{
    TempFolder folder;
    for (const QvAudio::FileKind kind : {QvAudio::Wav, QvAudio::Aiff, QvAudio::Flac})
    {
        const auto path = folder.file(std::to_string(kind) + ".out");
        auto writer = QvAudio::createWriter(path.wstring(), kind, 1, 44100.0, 16, false, 0);
        ASSERT_TRUE(writer);
        const Channels input = testSignal(1, 10);
        const float* pointers[] = {input[0].data()};
        ASSERT_TRUE(writer->write(pointers, 10));
        ASSERT_TRUE(writer->finish());
        const Bytes finished = readBytes(path);
        EXPECT_TRUE(writer->finish());
        EXPECT_FALSE(writer->write(pointers, 10));
        EXPECT_EQ(readBytes(path), finished);
    }
}

TEST(Writers, NeverReplaceAFileAndRefusedRequestsLeaveNothing)
{
    TempFolder folder;
    const auto existing = folder.file("existing");
    writeBytes(existing, {1, 2, 3});
    for (const QvAudio::FileKind kind :
         {QvAudio::Wav, QvAudio::Aiff, QvAudio::AiffC, QvAudio::Flac})
    {
        // A null writer is expected, and the comparison after the loop shows that the attempts
        // left the three bytes as they were.
        EXPECT_FALSE(QvAudio::createWriter(existing.wstring(), kind, 2, 44100.0, 16, false, 0));
    }
    EXPECT_EQ(readBytes(existing), (Bytes{1, 2, 3}));

    const struct
    {
        QvAudio::FileKind kind;
        int channels;
        double rate;
        int bits;
        // Limits differ by format: FLAC takes at most 8 channels and no fewer than 4 bits, and has
        // no float samples. A depth one format accepts may be refused by another: 12 bits passes
        // in FLAC but not in WAV, and 64-bit float passes in WAV but not in AiffC.
        bool isFloat;
    } refused[] = {
        {QvAudio::Flac, 2, 44100.0, 32, true},  {QvAudio::Flac, 9, 44100.0, 16, false},
        {QvAudio::Flac, 2, 44100.0, 3, false},  {QvAudio::Flac, 2, 2e6, 16, false},
        {QvAudio::Aiff, 2, 44100.0, 20, false}, {QvAudio::AiffCLittleEndian, 2, 44100.0, 32, true},
        {QvAudio::AiffC, 2, 44100.0, 64, true}, {QvAudio::Wav, 2, 44100.0, 12, false},
        {QvAudio::Wav, 2, 44100.0, 16, true},   {QvAudio::Wav, 0, 44100.0, 16, false},
        {QvAudio::Aiff, 0, 44100.0, 16, false}, {QvAudio::Flac, 0, 44100.0, 16, false},
    };
    int n = 0;
    for (const auto& r : refused)
    {
        const auto path = folder.file("refused" + std::to_string(n++));
        EXPECT_FALSE(
            QvAudio::createWriter(path.wstring(), r.kind, r.channels, r.rate, r.bits, r.isFloat, 0))
            << n;
        // A refusal must come before the file is created, or must remove it again. The number
        // printed is one higher than the one in the file name.
        EXPECT_FALSE(std::filesystem::exists(path)) << n;
    }
}
} // namespace

namespace
{
TEST(FlacWriter, RatesOutsideTheSubsetAreWrittenWithoutIt)
{
    // A streamable-subset encoder refuses a 1 MHz stream, so this only works with the subset off.
    TempFolder folder;
    const auto path = folder.file("fast.flac");
    auto writer =
        QvAudio::createWriter(path.wstring(), QvAudio::Flac, 1, 1000000.0, 16, false, 5000);
    ASSERT_TRUE(writer);
    EXPECT_TRUE(writeAll(*writer, testSignal(1, 5000)));
    std::string error;
    // The reader accepts a narrower range of rates than the writer. Mono is a supported channel
    // count, so the message can only stem from the rate here.
    EXPECT_FALSE(QvAudio::openReader(path.wstring(), error));
    EXPECT_EQ(error, "unsupported channel count or sample rate");
}
} // namespace
