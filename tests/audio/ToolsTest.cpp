// Independent programs (sox, ffmpeg, flac, metaflac, sndfile-cmp) check the files the writers make
// and make inputs for the readers.
#include "audio/AudioFile.h"
#include "tests/audio/AudioTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <sstream>

using namespace AudioTest;

namespace
{
// Wraps a path in single quotes so that the shell takes it as one word, spaces included. This
// holds for paths that contain no single quote themselves.
std::string quoted(const std::filesystem::path& path)
{
    std::string text = path.string();
    text.insert(text.begin(), '\'');
    text.push_back('\'');
    return text;
}

// Runs a shell command silently and returns the raw status from std::system. Callers compare it
// with 0 only, since other values are encoded. A tool that is not installed also gives a nonzero
// status, so the test fails and is not skipped.
int run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str());
}

// Collects what a command prints to standard output. Its exit status is dropped, and the text is
// empty if the pipe cannot be opened, so callers must check the text itself.
std::string output(const std::string& command)
{
    std::string text;
    if (std::FILE* pipe = popen(command.c_str(), "r"))
    {
        char chunk[4096];
        for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        {
            text.append(chunk, got);
        }
        pclose(pipe);
    }
    return text;
}

// Reinterprets a headerless file as samples in the machine's own byte order. The tools are told to
// write little-endian data, so the comparisons rely on a little-endian host. Bytes beyond the last
// whole sample are dropped: 10 bytes give two 32-bit samples.
template <typename T>
std::vector<T> rawSamples(const std::filesystem::path& path)
{
    const Bytes bytes = readBytes(path);
    std::vector<T> samples(bytes.size() / sizeof(T));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(T));
    return samples;
}

// Interleaves what the reader delivers: integer samples back as 32-bit codes, floats as they are.
template <typename T>
std::vector<T> interleaved(const Channels& channels)
{
    std::vector<T> out;
    for (std::size_t i = 0; i < channels[0].size(); ++i)
    {
        for (const auto& channel : channels)
        {
            if constexpr (std::is_same_v<T, float>)
            {
                out.push_back(channel[i]);
            }
            else
            {
                // Scaling by 2^31 lines up codes of any depth with the tools' 32-bit output: code
                // 1 at 16 bits reads as 1/32768 and becomes 65536. -1.0 still fits, but +1.0 would
                // not, so the signals have to stay below positive full scale.
                out.push_back(static_cast<T>(std::ldexp(static_cast<double>(channel[i]), 31)));
            }
        }
    }
    return out;
}

Channels sweep(int channels, std::int64_t frames)
{
    Channels out(static_cast<std::size_t>(channels));
    for (int c = 0; c < channels; ++c)
    {
        for (std::int64_t i = 0; i < frames; ++i)
        {
            const double t = static_cast<double>(i) / 44100.0;
            // The phase grows with t + t², so the pitch rises steadily from 220 Hz in the first
            // channel and 520 Hz in the second. The peak of 0.97 keeps clear of clipping. Time is
            // counted at 44100 Hz whatever rate the file is given.
            out[static_cast<std::size_t>(c)].push_back(static_cast<float>(
                0.97 * std::sin(2 * std::numbers::pi * (220.0 + 300.0 * c) * t * (1 + t))));
        }
    }
    return out;
}

// Decodes each written file twice, with an outside tool to raw 32-bit samples and with the
// library's reader, and requires equal codes. The input cannot serve as the reference, because
// storing it as integers changes the samples.
TEST(ToolsCheckWriters, IntegerFilesDecodeToTheSameCodesInSoxAndFfmpeg)
{
    const struct
    {
        QvAudio::FileKind kind;
        int bits;
        const char* extension;
        const char* tool; // ffmpeg reads "sowt" as 16-bit only
    } cases[] = {
        {QvAudio::Wav, 8, ".wav", "sox"},
        {QvAudio::Wav, 16, ".wav", "sox"},
        {QvAudio::Wav, 24, ".wav", "sox"},
        {QvAudio::Wav, 32, ".wav", "sox"},
        {QvAudio::Aiff, 8, ".aif", "sox"},
        {QvAudio::Aiff, 16, ".aif", "sox"},
        {QvAudio::Aiff, 24, ".aif", "sox"},
        {QvAudio::Aiff, 32, ".aif", "sox"},
        {QvAudio::AiffC, 16, ".aifc", "ffmpeg"},
        {QvAudio::AiffC, 24, ".aifc", "sox"},
        {QvAudio::AiffCLittleEndian, 16, ".aifc", "ffmpeg"},
        {QvAudio::AiffCLittleEndian, 24, ".aifc", "sox"},
    };
    TempFolder folder;
    const Channels input = sweep(2, 5000);
    int fileNumber = 0;
    for (const auto& c : cases)
    {
        const std::string label = std::to_string(c.kind) + "/" + std::to_string(c.bits);
        const auto path = folder.file(std::to_string(fileNumber++) + c.extension);
        auto writer = QvAudio::createWriter(path.wstring(), c.kind, 2, 44100.0, c.bits, false, 0);
        ASSERT_TRUE(writer && writeAll(*writer, input)) << label;
        const auto raw = folder.file("decoded.raw");
        // The cases share one output name, so a leftover from the previous case must not be taken
        // for this one's result.
        std::filesystem::remove(raw);
        const std::string command =
            std::string(c.tool) == "sox"
                ? "sox -D " + quoted(path) + " -t raw -e signed -b 32 -L " + quoted(raw)
                : "ffmpeg -v error -y -i " + quoted(path) + " -f s32le -c:a pcm_s32le " +
                      quoted(raw);
        ASSERT_EQ(run(command), 0) << command;
        auto reader = openOrFail(path);
        ASSERT_TRUE(reader);
        EXPECT_EQ(rawSamples<std::int32_t>(raw), interleaved<std::int32_t>(readAll(*reader)))
            << label;
    }
}

TEST(ToolsCheckWriters, FloatFilesDecodeToTheSameSamplesInFfmpeg)
{
    const struct
    {
        QvAudio::FileKind kind;
        int bits;
        const char* name;
    } cases[] = {
        {QvAudio::Wav, 32, "f.wav"}, {QvAudio::Wav, 64, "d.wav"}, {QvAudio::AiffC, 32, "f.aifc"}};
    TempFolder folder;
    const Channels input = sweep(2, 3000);
    for (const auto& c : cases)
    {
        const auto path = folder.file(c.name);
        auto writer = QvAudio::createWriter(path.wstring(), c.kind, 2, 44100.0, c.bits, true, 0);
        ASSERT_TRUE(writer && writeAll(*writer, input)) << c.name;
        const auto raw = folder.file(std::string(c.name) + ".raw");
        ASSERT_EQ(run("ffmpeg -v error -y -i " + quoted(path) + " -f f32le -c:a pcm_f32le " +
                      quoted(raw)),
                  0);
        // Compared with the input directly, because float files keep the samples. Widening to 64
        // bits and narrowing again in ffmpeg loses nothing.
        EXPECT_EQ(rawSamples<float>(raw), interleaved<float>(input)) << c.name;
    }
}

TEST(ToolsCheckWriters, SndfileSeesTheSameAudioInEveryContainer)
{
    TempFolder folder;
    const Channels input = sweep(2, 4000);
    const struct
    {
        QvAudio::FileKind kind;
        const char* name;
    } files[] = {{QvAudio::Wav, "a.wav"},
                 {QvAudio::Aiff, "a.aif"},
                 {QvAudio::AiffC, "a.aifc"},
                 {QvAudio::AiffCLittleEndian, "sowt.aifc"},
                 {QvAudio::Flac, "a.flac"}};
    // All files are written before the comparisons begin, since a.wav is the reference for the
    // other four.
    for (const auto& f : files)
    {
        // No dither at 24 bits: every container holds the same codes.
        auto writer = QvAudio::createWriter(folder.file(f.name).wstring(), f.kind, 2, 44100.0, 24,
                                            false, 4000);
        ASSERT_TRUE(writer && writeAll(*writer, input)) << f.name;
    }
    for (const auto& f : files)
    {
        if (std::string(f.name) == "a.wav")
        {
            continue;
        }
        EXPECT_EQ(
            run("sndfile-cmp " + quoted(folder.file("a.wav")) + " " + quoted(folder.file(f.name))),
            0)
            << f.name;
    }
}

// Writes a long FLAC file twice, once with its length announced and once with 0, and lets the flac
// tools verify the stream, the stored length and the seek table. A second loop checks that unusual
// bit depths are recorded as asked.
TEST(ToolsCheckWriters, FlacOutputTestsCleanWithLengthAndSeekPoints)
{
    TempFolder folder;
    constexpr double rate = 8000.0;
    // 35 seconds and a bit, or 280123 frames: room for seek points at 0, 10, 20 and 30 seconds,
    // which makes four.
    constexpr std::int64_t frames = 35 * 8000 + 123;
    const Channels input = sweep(1, frames);
    for (const std::int64_t announced : {frames, std::int64_t{0}})
    {
        const auto path = folder.file("seek" + std::to_string(announced) + ".flac");
        auto writer =
            QvAudio::createWriter(path.wstring(), QvAudio::Flac, 1, rate, 16, false, announced);
        ASSERT_TRUE(writer && writeAll(*writer, input));
        EXPECT_EQ(run("flac -t -s " + quoted(path)), 0);
        // The true length is expected in both passes, so with 0 announced it has to be filled in
        // after the samples are written.
        EXPECT_EQ(output("metaflac --show-total-samples " + quoted(path)),
                  std::to_string(frames) + "\n");
        std::istringstream table(output("metaflac --list --block-type=SEEKTABLE " + quoted(path)));
        std::vector<long long> points;
        for (std::string line; std::getline(table, line);)
        {
            const auto at = line.find("sample_number=");
            if (at != std::string::npos)
            {
                // 14 is the length of "sample_number="; stoll stops at the first character after
                // the digits.
                points.push_back(std::stoll(line.substr(at + 14)));
            }
        }
        if (announced > 0)
        {
            // Every 10 s, each point filled in with the start of the frame holding it.
            ASSERT_EQ(points.size(), 4u);
            for (std::size_t n = 0; n < points.size(); ++n)
            {
                const auto target = static_cast<long long>(n) * 80000;
                EXPECT_LE(points[n], target);
                // The target must lie less than 4608 samples after the point: for the target
                // 80000, points from 75393 to 80000 pass.
                EXPECT_GT(points[n] + 4608, target);
            }
        }
        else
        {
            // Without an announced length the file is expected to carry no seek points.
            EXPECT_TRUE(points.empty());
        }
    }
    for (const int bits : {12, 20, 24})
    {
        const auto path = folder.file("depth" + std::to_string(bits) + ".flac");
        const Channels stereo = sweep(2, 9000);
        auto writer =
            QvAudio::createWriter(path.wstring(), QvAudio::Flac, 2, 96000.0, bits, false, 9000);
        ASSERT_TRUE(writer && writeAll(*writer, stereo));
        EXPECT_EQ(run("flac -t -s " + quoted(path)), 0) << bits;
        EXPECT_EQ(output("metaflac --show-bps " + quoted(path)), std::to_string(bits) + "\n");
    }
}

// Lets sox, ffmpeg and flac turn one source into several formats, decodes each result with ffmpeg,
// and requires the library's reader to deliver the same samples.
TEST(ToolsMakeInputs, ReadersAgreeWithTheToolsDecoding)
{
    TempFolder folder;
    const auto sine = folder.file("sine.wav");
    // Three channels with different signals, so that a mix-up of channels shows. The source has 24
    // bits, which a float holds exactly, so the 32-bit copy also survives the reader's conversion
    // to float.
    ASSERT_EQ(run("sox -D -n -r 48000 -c 3 -b 24 " + quoted(sine) +
                  " synth 0.7 sine 300-2000 sine 440 square 97 gain -2"),
              0);
    const struct
    {
        const char* name;
        const char* make; // %s: the source, then the output
        // Selects both the raw format ffmpeg decodes to and the sample type used in the
        // comparison; the two must match.
        bool isFloat;
    } cases[] = {
        {"s16.wav", "sox -D %s -b 16 %s", false},
        {"s32.wav", "sox -D %s -b 32 %s", false},
        {"u8.wav", "sox -D %s -b 8 -e unsigned %s", false},
        {"s16.aif", "sox -D %s -b 16 %s", false},
        {"s24.aiff", "sox -D %s -b 24 %s", false},
        {"twos.aifc", "sox -D %s -b 16 -t aifc %s", false},
        {"sowt.aifc", "ffmpeg -v error -y -i %s -c:a pcm_s16le -f aiff %s", false},
        {"fl32.aifc", "ffmpeg -v error -y -i %s -c:a pcm_f32be -f aiff %s", true},
        {"f32.wav", "ffmpeg -v error -y -i %s -c:a pcm_f32le %s", true},
        {"f64.wav", "ffmpeg -v error -y -i %s -c:a pcm_f64le %s", true},
        {"s24.flac", "flac -s -f -8 --channel-map=none %s -o %s", false},
    };
    for (const auto& c : cases)
    {
        const auto path = folder.file(c.name);
        char command[1024];
        // Each make string has exactly two %s, filled in this order. Text beyond 1023 characters
        // would be cut off, which limits how long the folder's path may be.
        std::snprintf(command, sizeof command, c.make, quoted(sine).c_str(), quoted(path).c_str());
        ASSERT_EQ(run(command), 0) << command;
        const auto raw = folder.file(std::string(c.name) + ".raw");
        const std::string decode =
            "ffmpeg -v error -y -i " + quoted(path) +
            (c.isFloat ? " -f f32le -c:a pcm_f32le " : " -f s32le -c:a pcm_s32le ") + quoted(raw);
        ASSERT_EQ(run(decode), 0) << decode;
        auto reader = openOrFail(path);
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->info()->channels, 3) << c.name;
        // 0.7 s at 48000 Hz.
        EXPECT_EQ(reader->info()->frames, 33600) << c.name;
        const Channels samples = readAll(*reader);
        if (c.isFloat)
        {
            EXPECT_EQ(rawSamples<float>(raw), interleaved<float>(samples)) << c.name;
        }
        else
        {
            EXPECT_EQ(rawSamples<std::int32_t>(raw), interleaved<std::int32_t>(samples)) << c.name;
        }
    }
}
} // namespace
