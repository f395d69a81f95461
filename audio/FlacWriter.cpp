/*
 * Encodes blocks of float samples into a FLAC file through libFLAC's stream encoder, which hands
 * its bytes back to static callbacks that write, seek and tell on the writer's own FileStream. The
 * factory at the end builds the writer and opens it. Each write then quantizes and interleaves one
 * block for the encoder, and finish ends the encoder before it closes the file. A failure in
 * encoding or closing is kept in ok, so the result of finish covers the whole run and not just the
 * last step.
 */
#include "audio/FileStream.h"
#include "audio/FormatFactories.h"
#include "audio/SampleQuantizer.h"

#include <FLAC/format.h>
#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <cmath>
#include <vector>

namespace QvAudio
{
namespace
{
constexpr int largestChannels = 8;
constexpr int smallestBits = 4;
constexpr int largestBits = 32;
// 2^20 - 1, the most that the 20-bit sample rate field of a FLAC stream header can hold.
constexpr double largestRate = 1048575.0;
constexpr unsigned compressionLevel = 5;
constexpr unsigned seekPointSpacingSeconds = 10;

// The depths a FLAC frame header can state by itself. Another depth, such as 18, has to be looked
// up in the stream header, which puts the file outside the streamable subset.
bool isSubsetDepth(int bits)
{
    return bits == 8 || bits == 12 || bits == 16 || bits == 20 || bits == 24 || bits == 32;
}

class FlacWriter final : public Writer
{
public:
    FlacWriter() = default;
    // Ends a file that was left unfinished; after an explicit finish there is nothing left to do.
    ~FlacWriter() override { finish(); }
    // The encoder holds this object's address as its callback argument, so the writer must stay
    // where it is. Deleting the copies rules out moves too.
    FlacWriter(const FlacWriter&) = delete;
    FlacWriter& operator=(const FlacWriter&) = delete;

    bool open(const std::wstring& path, int channels, double sampleRate, int bits,
              std::int64_t totalFrames);
    bool write(const float* const* channels, std::int64_t frames) override;
    bool finish() override;

private:
    void addSeekTable(unsigned rate, std::int64_t totalFrames);

    static FLAC__StreamEncoderWriteStatus writeBytes(const FLAC__StreamEncoder*,
                                                     const FLAC__byte buffer[], std::size_t bytes,
                                                     unsigned samples, unsigned currentFrame,
                                                     void* client);
    static FLAC__StreamEncoderSeekStatus seekTo(const FLAC__StreamEncoder*,
                                                FLAC__uint64 absoluteOffset, void* client);
    static FLAC__StreamEncoderTellStatus tellPosition(const FLAC__StreamEncoder*,
                                                      FLAC__uint64* absoluteOffset, void* client);

    FileStream file;
    FLAC__StreamEncoder* encoder = nullptr;
    // Owned here and not by the encoder, which keeps only the pointer, so it must outlive
    // FLAC__stream_encoder_finish.
    FLAC__StreamMetadata* seekTable = nullptr;
    int channelCount = 0;
    bool ok = false;
    SampleQuantizer quantizer;
    std::vector<FLAC__int32> buffer;
};

FLAC__StreamEncoderWriteStatus FlacWriter::writeBytes(const FLAC__StreamEncoder*,
                                                      const FLAC__byte buffer[], std::size_t bytes,
                                                      unsigned, unsigned, void* client)
{
    return static_cast<FlacWriter*>(client)->file.write(buffer, bytes)
               ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK
               : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
}

FLAC__StreamEncoderSeekStatus FlacWriter::seekTo(const FLAC__StreamEncoder*,
                                                 FLAC__uint64 absoluteOffset, void* client)
{
    return static_cast<FlacWriter*>(client)->file.seek(static_cast<std::int64_t>(absoluteOffset))
               ? FLAC__STREAM_ENCODER_SEEK_STATUS_OK
               : FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
}

FLAC__StreamEncoderTellStatus FlacWriter::tellPosition(const FLAC__StreamEncoder*,
                                                       FLAC__uint64* absoluteOffset, void* client)
{
    const std::int64_t position = static_cast<FlacWriter*>(client)->file.tell();
    // libFLAC takes an unsigned offset, so a negative position has to become an error status
    // before the cast.
    if (position < 0)
    {
        return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
    }
    *absoluteOffset = static_cast<FLAC__uint64>(position);
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

// Must run before the encoder is initialised, because libFLAC refuses metadata after that. The
// points go in as placeholders whose offsets the encoder fills in. At 44100 Hz they are 441000
// samples apart, so 7938000 frames (three minutes) get 18 points, from sample 0 to 7497000.
void FlacWriter::addSeekTable(unsigned rate, std::int64_t totalFrames)
{
    seekTable = FLAC__metadata_object_new(FLAC__METADATA_TYPE_SEEKTABLE);
    if (seekTable == nullptr ||
        !FLAC__metadata_object_seektable_template_append_spaced_points_by_samples(
            seekTable, rate * seekPointSpacingSeconds, static_cast<FLAC__uint64>(totalFrames)) ||
        !FLAC__metadata_object_seektable_template_sort(seekTable, true) ||
        !FLAC__stream_encoder_set_metadata(encoder, &seekTable, 1))
    {
        // Without a table the file is still complete; players then seek by searching.
        FLAC__stream_encoder_set_metadata(encoder, nullptr, 0);
    }
}

bool FlacWriter::open(const std::wstring& path, int channels, double sampleRate, int bits,
                      std::int64_t totalFrames)
{
    const double rounded = std::round(sampleRate);
    // The negated comparison also rejects a NaN rate, which would slip past a plain rounded < 1.0.
    // A rate of 44100.4 is taken as 44100.
    if (file.isOpen() || channels < 1 || channels > largestChannels || bits < smallestBits ||
        bits > largestBits || !(rounded >= 1.0) || rounded > largestRate)
    {
        return false;
    }
    // Allocated before the file is created, so a failure here leaves no empty file behind.
    encoder = FLAC__stream_encoder_new();
    if (encoder == nullptr)
    {
        return false;
    }
    if (!file.createExclusive(path))
    {
        FLAC__stream_encoder_delete(encoder);
        encoder = nullptr;
        return false;
    }
    channelCount = channels;
    quantizer.reset(bits);

    const auto rate = static_cast<unsigned>(rounded);
    // The encoder decodes its own output and compares it with the input; a mismatch makes a
    // process or finish call fail.
    FLAC__stream_encoder_set_verify(encoder, true);
    // Initialisation fails if the subset is requested with settings outside it, so both depth and
    // rate must qualify: 16 bits at 44100 Hz does, 18 bits does not.
    FLAC__stream_encoder_set_streamable_subset(
        encoder, isSubsetDepth(bits) && FLAC__format_sample_rate_is_subset(rate));
    FLAC__stream_encoder_set_channels(encoder, static_cast<unsigned>(channels));
    FLAC__stream_encoder_set_bits_per_sample(encoder, static_cast<unsigned>(bits));
    FLAC__stream_encoder_set_sample_rate(encoder, rate);
    FLAC__stream_encoder_set_compression_level(encoder, compressionLevel);
    if (totalFrames > 0)
    {
        FLAC__stream_encoder_set_total_samples_estimate(encoder,
                                                        static_cast<FLAC__uint64>(totalFrames));
        addSeekTable(rate, totalFrames);
    }
    // This already writes the stream header through the callbacks, so the file must be open by
    // now. A failure is kept in ok while open still returns true; write and finish then return
    // false.
    ok = FLAC__stream_encoder_init_stream(encoder, writeBytes, seekTo, tellPosition, nullptr,
                                          this) == FLAC__STREAM_ENCODER_INIT_STATUS_OK;
    return true;
}

bool FlacWriter::write(const float* const* channels, std::int64_t frames)
{
    if (encoder == nullptr || !ok)
    {
        return false;
    }
    if (frames <= 0)
    {
        return true;
    }
    buffer.resize(static_cast<std::size_t>(frames) * static_cast<std::size_t>(channelCount));
    FLAC__int32* out = buffer.data();
    for (std::int64_t i = 0; i < frames; ++i)
    {
        for (int c = 0; c < channelCount; ++c)
        {
            *out++ = quantizer.quantizeSample(channels[c][i]);
        }
    }
    // The count is per channel, not the number of values in the buffer: 1000 stereo frames pass
    // 1000 for 2000 values.
    ok = FLAC__stream_encoder_process_interleaved(encoder, buffer.data(),
                                                  static_cast<unsigned>(frames));
    return ok;
}

// Ending the encoder writes the last frames and goes back to update the stream header and seek
// table, so the table is freed and the file closed only afterwards. A repeated call skips all
// three blocks and returns the same result.
bool FlacWriter::finish()
{
    if (encoder != nullptr)
    {
        // Read first, because finishing resets the state to uninitialised, and finishing an
        // encoder that never started returns true.
        const FLAC__StreamEncoderState state = FLAC__stream_encoder_get_state(encoder);
        const bool finished = FLAC__stream_encoder_finish(encoder);
        ok = ok && state != FLAC__STREAM_ENCODER_UNINITIALIZED && finished;
        FLAC__stream_encoder_delete(encoder);
        encoder = nullptr;
    }
    if (seekTable != nullptr)
    {
        FLAC__metadata_object_delete(seekTable);
        seekTable = nullptr;
    }
    if (file.isOpen())
    {
        const bool closed = file.close();
        ok = ok && closed;
    }
    return ok;
}
} // namespace

std::unique_ptr<Writer> createFlacWriter(const std::wstring& path, int channels, double sampleRate,
                                         int bits, std::int64_t totalFrames)
{
    auto writer = std::make_unique<FlacWriter>();
    if (!writer->open(path, channels, sampleRate, bits, totalFrames))
    {
        return nullptr;
    }
    return writer;
}

} // namespace QvAudio
