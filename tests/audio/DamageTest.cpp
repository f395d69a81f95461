/*
 * Builds damaged and unusual WAV, AIFF and FLAC files and checks what QvAudio::openReader makes of
 * them: an exact error message, or a reader with an exact frame count. The WAV and AIFF inputs are
 * put together byte by byte with ChunkFile, while the FLAC inputs are altered copies of one file
 * that the project's own writer encodes in SetUp. Tables of DamageCase go through expectOutcome,
 * which writes the bytes to a temporary folder, opens them by path and reads them to the end. The
 * messages are compared as whole strings, so a changed wording in a reader needs the same change
 * here. Further tests cover decoded sample values, a file emptied under an open reader, and the
 * fixtures on disk.
 */
#include "audio/AudioFile.h"
#include "audio/ByteOrder.h"
#include "tests/audio/AudioTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace AudioTest;

namespace
{
// A damaged file either fails with exactly this message or, with an empty message, opens with
// this many frames.
struct DamageCase
{
    // Becomes the file name too, so it may hold only characters that a file system accepts.
    const char* name;
    Bytes bytes;
    const char* message;
    // Compared only when message is empty; the failing cases leave it at 0.
    std::int64_t frames = 0;
};

// The readers take a path, so the bytes go to disk first. The ASSERT below leaves just this
// function: when one case fails to open, the caller's loop still runs the remaining ones.
void expectOutcome(const TempFolder& folder, const DamageCase& c, const char* extension)
{
    const auto path = folder.file(std::string(c.name) + extension);
    writeBytes(path, c.bytes);
    std::string error;
    auto reader = QvAudio::openReader(path.wstring(), error);
    if (std::string(c.message).empty())
    {
        ASSERT_TRUE(reader) << c.name << ": " << error;
        // The announced and the delivered length are checked separately, since a reader could
        // correct one and not the other. Even a file of 0 frames must yield a channel, or the
        // index [0] would be out of range.
        EXPECT_EQ(reader->info()->frames, c.frames) << c.name;
        EXPECT_EQ(static_cast<std::int64_t>(readAll(*reader)[0].size()), c.frames) << c.name;
    }
    else
    {
        EXPECT_FALSE(reader) << c.name;
        EXPECT_EQ(error, c.message) << c.name;
    }
}

// ChunkFile's calls return a reference to the builder, which is often a temporary. The by-value
// parameter copies it while that temporary still exists.
Bytes wav(ChunkFile file)
{
    return file.bytes;
}

// The bit depth is the last of the 16 bytes of a basic format chunk, so a 14-byte chunk has none
// and must report 0-bit, not the first letters of "data". An extensible chunk (tag 0xFFFE) of 18
// bytes ends before its sub-format and is refused like a compressed one.
TEST(WavDamage, EachFaultGivesItsMessageOrOpensAsItShould)
{
    const Bytes fourFrames(16, 0x10); // stereo 16-bit
    // Sizes shrink to the whole frames present: 1000 announced bytes with 16 in the file give 16 /
    // 4 = 4 frames, and 18 bytes also give 4. Without its pad byte an odd chunk makes the reader
    // step over the "d" of "data", so no data chunk is found. In 32 bits, 0xFFFFFFFF plus a pad
    // byte is 0, which would land right on the data chunk; 0xFFFFFFF7 plus the pad byte and the
    // 8-byte chunk header is 0 too, which would lead back to the same chunk for ever.
    const DamageCase cases[] = {
        {"truncated-format",
         wav(ChunkFile{}.tag("RIFF").u32(0).tag("WAVE").tag("fmt ").u32(16).u16(1)),
         "no audio data found"},
        {"no-data", wav(wavHeader(2, 16).tag("LIST").u32(4).zeros(4)), "no audio data found"},
        {"data-first",
         wav(ChunkFile{}.tag("RIFF").u32(0).tag("WAVE").tag("data").u32(16).raw(fourFrames)),
         "the data chunk comes before the format chunk"},
        {"data-past-end", wav(wavHeader(2, 16).tag("data").u32(1000).raw(fourFrames)), "", 4},
        {"data-size-all-ones", wav(wavHeader(2, 16).tag("data").u32(0xFFFFFFFF).raw(fourFrames)),
         "", 4},
        {"data-size-zero", wav(wavHeader(2, 16).tag("data").u32(0).raw(fourFrames)), "", 0},
        {"data-partial-frame", wav(wavHeader(2, 16).tag("data").u32(18).raw(fourFrames).zeros(2)),
         "", 4},
        {"block-align-zero", wav(wavHeader(2, 16, 1, 0).tag("data").u32(16).raw(fourFrames)), "",
         4},
        {"odd-chunk-with-pad",
         wav(wavHeader(2, 16).tag("LIST").u32(3).zeros(4).tag("data").u32(16).raw(fourFrames)), "",
         4},
        {"odd-chunk-without-pad",
         wav(wavHeader(2, 16).tag("LIST").u32(3).zeros(3).tag("data").u32(16).raw(fourFrames)),
         "no audio data found"},
        // 64-bit offsets: a huge size neither wraps round to the data chunk nor walks backwards.
        {"huge-chunk-before-data",
         wav(wavHeader(2, 16).tag("junk").u32(0xFFFFFFFF).tag("data").u32(16).raw(fourFrames)),
         "no audio data found"},
        {"huge-odd-chunk-before-data",
         wav(wavHeader(2, 16).tag("junk").u32(0xFFFFFFF7).tag("data").u32(16).raw(fourFrames)),
         "no audio data found"},
        {"compressed", wav(wavHeader(2, 16, 2).tag("data").u32(16).raw(fourFrames)),
         "not PCM or float audio (compressed WAV)"},
        {"extensible-too-short",
         wav(ChunkFile{}
                 .tag("RIFF")
                 .u32(0)
                 .tag("WAVE")
                 .tag("fmt ")
                 .u32(18)
                 .u16(0xFFFE)
                 .u16(2)
                 .u32(44100)
                 .u32(0)
                 .u16(4)
                 .u16(16)
                 .u16(0)
                 .tag("data")
                 .u32(16)
                 .raw(fourFrames)),
         "not PCM or float audio (compressed WAV)"},
        {"twelve-bit", wav(wavHeader(2, 12).tag("data").u32(16).raw(fourFrames)),
         "unsupported sample format (12-bit)"},
        {"float-sixteen-bit", wav(wavHeader(2, 16, 3).tag("data").u32(16).raw(fourFrames)),
         "unsupported sample format (16-bit)"},
        // A format chunk too short for its bit depth does not borrow the next chunk's bytes.
        {"format-size-14",
         wav(ChunkFile{}
                 .tag("RIFF")
                 .u32(0)
                 .tag("WAVE")
                 .tag("fmt ")
                 .u32(14)
                 .u16(1)
                 .u16(2)
                 .u32(44100)
                 .u32(0)
                 .u16(4)
                 .tag("data")
                 .u32(16)
                 .raw(fourFrames)),
         "unsupported sample format (0-bit)"},
        {"no-channels", wav(wavHeader(0, 16).tag("data").u32(16).raw(fourFrames)),
         "unsupported channel count or sample rate"},
    };
    TempFolder folder;
    for (const DamageCase& c : cases)
    {
        expectOutcome(folder, c, ".wav");
    }

    ChunkFile slow = wavHeader(1, 16);
    // The sample rate starts at byte 24: 12 bytes of RIFF header, 8 of chunk header, then 2 each
    // for tag and channels. 0x1F3F is 7999, and the upper two bytes of 44100 are already zero.
    slow.bytes[24] = 0x3F; // 7999 Hz
    slow.bytes[25] = 0x1F;
    expectOutcome(folder,
                  {"7999-hz", slow.tag("data").u32(2).zeros(2).bytes,
                   "unsupported channel count or sample rate"},
                  ".wav");
}

TEST(WavDamage, ExtensibleSubFormatsAndOffsetBinaryBytes)
{
    TempFolder folder;
    // Makes a mono 48000 Hz file with the 40-byte extensible format chunk: 16 basic bytes, the
    // extension size 22, then valid bits (2), channel mask (4) and a 16-byte sub-format. Just the
    // first two bytes of that sub-format carry the code, 1 for PCM and 3 for float.
    const auto extensible = [](int bits, std::uint16_t subFormat, const Bytes& data)
    {
        ChunkFile f;
        f.tag("RIFF").u32(0).tag("WAVE").tag("fmt ").u32(40).u16(0xFFFE).u16(1).u32(48000);
        f.u32(0).u16(static_cast<std::uint32_t>(bits / 8)).u16(static_cast<std::uint32_t>(bits));
        f.u16(22).u16(static_cast<std::uint32_t>(bits)).u32(4).u16(subFormat).zeros(14);
        return f.tag("data").u32(static_cast<std::uint32_t>(data.size())).raw(data).bytes;
    };
    // The expected values follow from the little-endian bytes: 0x3F400000 is the float 0.75, and
    // 0xC00000 as a signed 24-bit number is -4194304, which divided by 8388608 gives -0.5.
    const struct
    {
        Bytes file;
        bool isFloat;
        int bits;
        float first;
    } cases[] = {
        {extensible(32, 3, {0, 0, 0x40, 0x3F}), true, 32, 0.75f},
        {extensible(24, 1, {0, 0, 0xC0}), false, 24, -0.5f},
        {wavHeader(1, 8).tag("data").u32(3).raw({128, 0, 255}).zeros(1).bytes, false, 8, 0.0f},
    };
    int n = 0;
    for (const auto& c : cases)
    {
        const auto path = folder.file(std::to_string(n++) + ".wav");
        writeBytes(path, c.file);
        auto reader = openOrFail(path);
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->info()->isFloat, c.isFloat);
        EXPECT_EQ(reader->info()->bitsPerSample, c.bits);
        const Channels samples = readAll(*reader);
        EXPECT_EQ(samples[0][0], c.first);
        // 8-bit WAV samples are unsigned with silence at 128, so a byte b becomes (b - 128) / 128:
        // 128 gives 0, 0 gives -1 and 255 gives 127/128.
        if (c.bits == 8)
        {
            EXPECT_EQ(samples[0], (std::vector<float>{0.0f, -1.0f, 127.0f / 128.0f}));
        }
    }
}

Bytes aiff(ChunkFile file)
{
    return file.bytes;
}

TEST(AiffDamage, EachFaultGivesItsMessageOrOpensAsItShould)
{
    const Bytes fourFrames(16, 0x10); // stereo 16-bit
    // Starts a stereo file up to the end of its COMM chunk. The fields take 2 + 4 + 2 + 10 = 18
    // bytes, and AIFF-C adds a 4-byte compression type, hence 22.
    const auto common =
        [](bool aiffC, std::uint32_t frames, int bits = 16, const char* type = nullptr)
    {
        ChunkFile f = aiffHeader(aiffC);
        f.tag("COMM").u32(aiffC ? 22 : 18);
        return aiffCommon(f, 2, frames, bits, aiffC ? (type ? type : "NONE") : nullptr);
    };
    // Appends the sound chunk and returns the finished bytes. The chunk size counts the two 32-bit
    // fields (offset and block size) and the skipped bytes: 16 data bytes with offset 6 give 16 +
    // 8 + 6 = 30. The header comes in by value, so the caller's copy stays unchanged.
    const auto sound = [](ChunkFile f, const Bytes& data, std::uint32_t offset = 0)
    {
        return f.tag("SSND")
            .u32(static_cast<std::uint32_t>(data.size()) + 8 + offset)
            .u32(offset)
            .u32(0)
            .zeros(offset)
            .raw(data)
            .bytes;
    };
    // An AIFF-C file whose COMM chunk stops where the compression type should start. It must count
    // as damaged, since the encoding of its samples is unknown.
    ChunkFile shortCommon = aiffHeader(true);
    shortCommon.tag("COMM").u32(18);
    aiffCommon(shortCommon, 2, 4, 16);
    // A plain AIFF COMM chunk longer than its fields: the bytes after them are not a type.
    ChunkFile longCommon = aiffHeader(false);
    longCommon.tag("COMM").u32(22);
    aiffCommon(longCommon, 2, 4, 16, "ulaw");
    ChunkFile nanRate = common(false, 4);
    // The 80-bit sample rate begins at byte 28: 12 bytes of FORM header, 8 of chunk header, 8 of
    // fields before it. An exponent of all ones over the non-zero fraction of 44100 makes it a
    // NaN, which slips through range checks written as "less than" or "greater than".
    nanRate.bytes[28] = 0x7F;
    nanRate.bytes[29] = 0xFF;

    // The frame count is the smaller of what COMM announces and what the data holds: 3 announced
    // of 4 give 3, 100 announced give 4. Unprintable characters of an encoding name appear as "?"
    // in the message. That literal is split in two because "\x7Fb" would be read as one longer hex
    // escape.
    const DamageCase cases[] = {
        {"tiny", aiff(aiffHeader(false).zeros(4)), "no audio data found"},
        {"no-aiff-tag", aiff(ChunkFile{}.tag("FORM").u32(0).tag("AIFX").zeros(40)),
         "not an AIFF file (no AIFF tag)"},
        {"aiffc-common-18", sound(shortCommon, fourFrames), "a damaged AIFF header (COMM chunk)"},
        {"common-cut", aiff(aiffHeader(false).tag("COMM").u32(18).u16(2).u32(4).u16(16)),
         "a damaged AIFF header (COMM chunk)"},
        {"sound-too-small", aiff(common(false, 4).tag("SSND").u32(4).zeros(8)),
         "a damaged AIFF header (SSND chunk)"},
        {"sound-cut", aiff(common(false, 4).tag("SSND").u32(24).zeros(4)),
         "a damaged AIFF header (SSND chunk)"},
        {"no-sound", aiff(common(false, 4).tag("ANNO").u32(2).zeros(2)), "no audio data found"},
        {"no-common", sound(aiffHeader(false), fourFrames), "no audio data found"},
        {"ulaw", sound(common(true, 4, 16, "ulaw"), fourFrames),
         "unsupported AIFF-C encoding ('ulaw')"},
        {"unprintable-type",
         sound(common(true, 4, 16,
                      "a\x00\x7F"
                      "b"),
               fourFrames),
         "unsupported AIFF-C encoding ('a??b')"},
        {"twenty-bit", sound(common(false, 4, 20), fourFrames),
         "unsupported sample format (20-bit)"},
        {"nan-rate", sound(nanRate, fourFrames), "unsupported channel count or sample rate"},
        {"plain-aiff-long-common", sound(longCommon, fourFrames), "", 4},
        {"fewer-frames-announced", sound(common(false, 3), fourFrames), "", 3},
        {"cut-data", sound(common(false, 100), fourFrames), "", 4},
        {"sound-offset", sound(common(false, 4), fourFrames, 6), "", 4},
        {"sound-size-all-ones",
         aiff(common(false, 4).tag("SSND").u32(0xFFFFFFFF).u32(0).u32(0).raw(fourFrames)), "", 4},
        {"odd-chunk-with-pad", sound(common(false, 4).tag("ANNO").u32(3).zeros(4), fourFrames), "",
         4},
        {"huge-chunk-first", sound(aiffHeader(false).tag("junk").u32(0xFFFFFFFF), fourFrames),
         "no audio data found"},
    };
    TempFolder folder;
    for (const DamageCase& c : cases)
    {
        expectOutcome(folder, c, ".aif");
    }
}

// COMM says 16 bits, but either spelling of the type means 32-bit big-endian floats: 0x3F400000 is
// 0.75 and 0xBF800000 is -1. The chunk size 18 is 8 bytes of fields, 2 skipped bytes and 8 of
// data; a reader that ignored the offset would start two bytes early and decode other values.
TEST(AiffDamage, FloatTypeOverridesTheCommonBitsAndOffsetMovesTheData)
{
    TempFolder folder;
    for (const char* type : {"fl32", "FL32"})
    {
        ChunkFile f = aiffHeader(true);
        f.tag("COMM").u32(22);
        aiffCommon(f, 1, 2, 16, type);
        const auto path = folder.file(std::string(type) + ".aifc");
        writeBytes(path, f.tag("SSND")
                             .u32(18)
                             .u32(2)
                             .u32(0)
                             .zeros(2)
                             .raw({0x3F, 0x40, 0, 0, 0xBF, 0x80, 0, 0})
                             .bytes);
        auto reader = openOrFail(path);
        ASSERT_TRUE(reader) << type;
        EXPECT_TRUE(reader->info()->isFloat) << type;
        EXPECT_EQ(reader->info()->bitsPerSample, 32) << type;
        EXPECT_EQ(readAll(*reader)[0], (std::vector<float>{0.75f, -1.0f})) << type;
    }
}

// A FLAC file made by the writer, with its STREAMINFO fields at their fixed offsets.
class FlacDamage : public ::testing::Test
{
protected:
    // The "fLaC" mark and the block header take 8 bytes; block and frame sizes take 10 more. The
    // next 8 bytes pack rate, channels, bits and a 36-bit total, whose top four bits are the low
    // half of byte 21.
    static constexpr std::size_t totalSamplesAt = 21;
    static constexpr std::size_t md5At = 26;
    static constexpr std::int64_t frames = 20000;
    // The writer's FLAC frames hold 4096 samples each; the last one of the base file holds less.
    static constexpr std::int64_t samplesPerFrame = 4096;
    // Integer division rounds down: 20000 / 4096 = 4, and 4 * 4096 = 16384, so the last FLAC frame
    // holds 3616 samples.
    static constexpr std::int64_t framesBeforeLast = frames / samplesPerFrame * samplesPerFrame;

    void SetUp() override
    {
        const auto path = folder.file("base.flac");
        // Noise hardly compresses, so each frame takes many kilobytes: cutting 500 bytes off the
        // end stays inside the last frame, and the middle byte of the file lies in audio, not
        // metadata. The fixed seed gives the same file on each run.
        Channels noise(2, std::vector<float>(frames));
        std::mt19937 random(7);
        std::uniform_real_distribution<float> level(-0.5f, 0.5f);
        for (auto& channel : noise)
        {
            for (float& x : channel)
            {
                x = level(random);
            }
        }
        base = encode(path, noise);
        // The same audio without its last frame, announced at the same length, has the same
        // metadata and frames: its size is where the base file's last frame begins.
        for (auto& channel : noise)
        {
            channel.resize(framesBeforeLast);
        }
        lastFrameAt = encode(folder.file("shorter.flac"), noise).size();
    }

    // Announces the full 20000 frames whatever the length of audio, which keeps the metadata of
    // SetUp's two files the same size.
    static Bytes encode(const std::filesystem::path& path, const Channels& audio)
    {
        auto writer =
            QvAudio::createWriter(path.wstring(), QvAudio::Flac, 2, 44100.0, 16, false, frames);
        EXPECT_TRUE(writer && writeAll(*writer, audio));
        return readBytes(path);
    }

    // Rewrites the 36-bit total, which must stay below 2^36. The mask keeps the upper half of the
    // first byte, as it belongs to the bit depth. For 24096 the shared half becomes 0 and the next
    // four bytes 0x00005E20.
    static void setTotal(Bytes& bytes, std::uint64_t total)
    {
        bytes[totalSamplesAt] =
            static_cast<std::uint8_t>((bytes[totalSamplesAt] & 0xF0) | (total >> 32));
        QvAudio::storeBe32(&bytes[totalSamplesAt + 1], static_cast<std::uint32_t>(total));
    }

    TempFolder folder;
    Bytes base;
    std::size_t lastFrameAt = 0;
};

TEST_F(FlacDamage, EachFaultGivesItsMessageOrOpensAsItShould)
{
    // Applies the change to a copy, so each case starts from the intact base.
    const auto changed = [&](auto change)
    {
        Bytes b = base;
        change(b);
        return b;
    };
    const std::size_t size = base.size();
    // XOR with a non-zero value is certain to change the byte, whatever it was.
    const auto flip = [](std::size_t at) { return [at](Bytes& b) { b[at] ^= 0x5A; }; };
    // A complete frame with wrong bytes is an error, while a file that merely ends early opens
    // with the frames before the cut, 16384. These results already come from openReader, so
    // opening has to examine the stream up to its end. A total of 0 means unknown length. The MD5
    // decides when the announced length is the one found; it is not held against a cut file, one
    // that announces fewer frames, one of unknown length, or when it is all zeros.
    const DamageCase cases[] = {
        {"intact", base, "", frames},
        {"junk-after-magic",
         changed(
             [](Bytes& b)
             {
                 b.resize(200);
                 std::fill(b.begin() + 4, b.end(), 0xA7);
             }),
         "not a FLAC file"},
        {"magic-only", Bytes{'f', 'L', 'a', 'C'}, "not a FLAC file"},
        {"corrupt-middle-frame", changed(flip(size / 2)), "the FLAC file is damaged"},
        {"corrupt-last-frame", changed(flip(size - 3)), "the FLAC file is damaged"},
        {"cut-at-frame-boundary", changed([&](Bytes& b) { b.resize(lastFrameAt); }), "",
         framesBeforeLast},
        {"cut-mid-frame", changed([](Bytes& b) { b.resize(b.size() - 500); }), "",
         framesBeforeLast},
        {"cut-in-frame-header", changed([&](Bytes& b) { b.resize(lastFrameAt + 3); }), "",
         framesBeforeLast},
        {"cut-in-frame-checksum", changed([](Bytes& b) { b.pop_back(); }), "", framesBeforeLast},
        {"announces-more-than-it-holds", changed([](Bytes& b) { setTotal(b, frames + 4096); }), "",
         frames},
        {"flipped-md5", changed(flip(md5At + 3)),
         "the FLAC file is damaged (its MD5 doesn't match)"},
        {"zero-md5",
         changed([](Bytes& b) { std::fill(b.begin() + md5At, b.begin() + md5At + 16, 0); }), "",
         frames},
        {"unknown-length-wrong-md5",
         changed(
             [&](Bytes& b)
             {
                 setTotal(b, 0);
                 flip(md5At)(b);
             }),
         "", frames},
        {"announces-fewer", changed([](Bytes& b) { setTotal(b, frames - 100); }), "", frames - 100},
        {"junk-after-last-frame", changed([](Bytes& b) { b.insert(b.end(), 300, 0x3C); }), "",
         frames},
    };
    for (const DamageCase& c : cases)
    {
        expectOutcome(folder, c, ".flac");
    }
}

// The writer accepts 4000 Hz and finishes an empty file, so the refusal comes from the reader's
// own range check and not from a malformed file.
TEST_F(FlacDamage, RatesOutsideTheRangeAreRefused)
{
    const auto path = folder.file("4k.flac");
    auto writer = QvAudio::createWriter(path.wstring(), QvAudio::Flac, 1, 4000.0, 16, false, 0);
    ASSERT_TRUE(writer && writer->finish());
    std::string error;
    EXPECT_FALSE(QvAudio::openReader(path.wstring(), error));
    EXPECT_EQ(error, "unsupported channel count or sample rate");
}

TEST_F(FlacDamage, AReaderThatCannotRestartReadsNothingMore)
{
    const auto path = folder.file("vanishing.flac");
    writeBytes(path, base);
    auto reader = openOrFail(path);
    ASSERT_TRUE(reader);
    std::vector<float> left(1000), right(1000);
    float* pointers[] = {left.data(), right.data()};
    ASSERT_EQ(reader->read(pointers, 1000), 1000);
    // The reader has the file open and has delivered 1000 frames. Emptying the file now makes the
    // restart in rewind() fail, and rewind() returns nothing the test could check.
    std::filesystem::resize_file(path, 0);
    reader->rewind();
    EXPECT_EQ(reader->read(pointers, 1000), 0);
    // The second read makes sure that the failed state lasts and that no old decoded samples turn
    // up.
    EXPECT_EQ(reader->read(pointers, 1000), 0);
}

TEST(EveryCommittedFixture, OpensOrFailsCleanlyAndReadsToTheEnd)
{
    // Includes the inputs that once crashed a fuzzer: each must now end with a result.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(KQV_AUDIO_FIXTURES))
    {
        // Shell scripts lie among the fixtures and are not audio input.
        if (!entry.is_regular_file() || entry.path().extension() == ".sh")
        {
            continue;
        }
        std::string error;
        auto reader = QvAudio::openReader(entry.path().wstring(), error);
        if (!reader)
        {
            EXPECT_FALSE(error.empty()) << entry.path();
            continue;
        }
        // A block of 333 frames doesn't divide the usual powers of two (4096 = 12 * 333 + 100), so
        // reads cross the decoder's own block borders.
        const Channels samples = readAll(*reader, 333);
        // At most, not exactly: a damaged fixture may stop early, but it must not deliver more
        // than it announced.
        EXPECT_LE(static_cast<std::int64_t>(samples[0].size()), reader->info()->frames)
            << entry.path();
    }
}
} // namespace
