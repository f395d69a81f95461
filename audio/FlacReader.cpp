/*
 * Decodes a FLAC file through libFLAC into de-interleaved float blocks, running the stream twice.
 * The open step first decodes the whole file without keeping samples, to judge damage and settle
 * the frame count, then restarts the decoder for delivery. libFLAC drives the static callbacks,
 * which recover the reader from the client pointer and leave their results in its fields; the
 * methods inspect those fields after each decoder call returns. Reads copy out of one decoded
 * block and ask for another once it is used up, and rewinding is a full restart from byte 0.
 */
#include "audio/FileStream.h"
#include "audio/FormatFactories.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace QvAudio
{
namespace
{
constexpr unsigned smallestBits = 4;
constexpr unsigned largestBits = 32;
// Bounds the loop in read: the 1001st consecutive decoder step that yields no samples counts as a
// failure, so a stream that makes no progress cannot spin forever.
constexpr int largestEmptyRefills = 1000;

class FlacReader final : public Reader
{
public:
    FlacReader() = default;
    ~FlacReader() override { close(); }
    // The decoder holds this object's address as its client pointer, so a copy would share a
    // decoder whose callbacks still write into the original.
    FlacReader(const FlacReader&) = delete;
    FlacReader& operator=(const FlacReader&) = delete;

    bool open(const std::wstring& path);
    const AudioFormatInfo* info() const override { return &format; }
    std::int64_t read(float* const* channels, std::int64_t maxFrames) override;
    void rewind() override;
    const std::string& message() const { return failure; }

private:
    bool fail(std::string text);
    void close();
    bool restart(bool md5);
    bool restartForReading();

    static FLAC__StreamDecoderReadStatus readBytes(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                                   std::size_t* bytes, void* client);
    static FLAC__bool atEnd(const FLAC__StreamDecoder*, void* client);
    static FLAC__StreamDecoderWriteStatus takeFrame(const FLAC__StreamDecoder*,
                                                    const FLAC__Frame* frame,
                                                    const FLAC__int32* const buffer[],
                                                    void* client);
    static void takeMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata,
                             void* client);
    static void takeError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status,
                          void* client);

    FileStream file;
    FLAC__StreamDecoder* decoder = nullptr;
    AudioFormatInfo format;
    std::string failure;

    // Copied from STREAMINFO by takeMetadata and collected afresh on each restart. The public
    // format is filled from these once the validating pass has succeeded.
    bool streamInfoSeen = false;
    unsigned streamChannels = 0;
    unsigned streamBits = 0;
    unsigned streamRate = 0;
    std::uint64_t streamTotal = 0;

    // True during the validating pass, where frames are counted and dropped and decoder errors are
    // recorded for open to judge afterwards. False while reading, where the first such error sets
    // failed.
    bool md5Pass = false;
    std::int64_t decodedFrames = 0;
    // The value of decodedFrames when the first decoder error arrived, or -1 for none. Comparing
    // it with the final count tells whether audio followed the error.
    std::int64_t firstErrorAt = -1;
    bool frameCorrupt = false;
    bool writeAborted = false;
    double fullScale = 1.0;

    // One buffer per channel, grown but not shrunk, so a vector may be longer than the current
    // block. Valid samples end at blockFrames, and those before blockPosition have been handed
    // out.
    std::vector<std::vector<float>> block;
    std::int64_t blockFrames = 0;
    std::int64_t blockPosition = 0;
    std::int64_t framesDelivered = 0;
    bool failed = false;
};

FLAC__StreamDecoderReadStatus FlacReader::readBytes(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                                    std::size_t* bytes, void* client)
{
    auto& self = *static_cast<FlacReader*>(client);
    if (*bytes == 0)
    {
        return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    }
    *bytes = self.file.read(buffer, *bytes);
    // A short read still continues; the end or an error is reported on the next call, when no
    // bytes come back.
    if (*bytes > 0)
    {
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }
    return self.file.hasError() ? FLAC__STREAM_DECODER_READ_STATUS_ABORT
                                : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

FLAC__bool FlacReader::atEnd(const FLAC__StreamDecoder*, void* client)
{
    return static_cast<FlacReader*>(client)->file.atEnd();
}

FLAC__StreamDecoderWriteStatus FlacReader::takeFrame(const FLAC__StreamDecoder*,
                                                     const FLAC__Frame* frame,
                                                     const FLAC__int32* const buffer[],
                                                     void* client)
{
    // Each frame must match STREAMINFO, because the block's channel count and the sample scale
    // were fixed from it. A mid-stream change of channels or depth aborts decoding.
    auto& self = *static_cast<FlacReader*>(client);
    // A reading pass that saw a decoder error stops rather than deliver the decoder's stand-in
    // for the lost frame as if it were audio.
    if (!self.streamInfoSeen || frame->header.channels != self.streamChannels ||
        frame->header.bits_per_sample != self.streamBits || (!self.md5Pass && self.failed))
    {
        self.writeAborted = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    const unsigned frames = frame->header.blocksize;
    self.decodedFrames += frames;
    if (self.md5Pass)
    {
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    self.block.resize(self.streamChannels);
    // Full scale is 2^(bits-1): at 16 bits it is 32768, so -32768 becomes -1.0 and 16384 becomes
    // 0.5.
    const double scale = 1.0 / self.fullScale;
    for (unsigned c = 0; c < self.streamChannels; ++c)
    {
        std::vector<float>& samples = self.block[c];
        if (samples.size() < frames)
        {
            samples.resize(frames);
        }
        const FLAC__int32* source = buffer[c];
        for (unsigned i = 0; i < frames; ++i)
        {
            samples[i] = static_cast<float>(static_cast<double>(source[i]) * scale);
        }
    }
    self.blockFrames = frames;
    self.blockPosition = 0;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void FlacReader::takeMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata,
                              void* client)
{
    auto& self = *static_cast<FlacReader*>(client);
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO || self.streamInfoSeen)
    {
        return;
    }
    const FLAC__StreamMetadata_StreamInfo& info = metadata->data.stream_info;
    self.streamInfoSeen = true;
    self.streamChannels = info.channels;
    self.streamBits = info.bits_per_sample;
    self.streamRate = info.sample_rate;
    self.streamTotal = info.total_samples;
    // Metadata arrives before open has checked the depth, so the clamp keeps the exponent within 0
    // to 31 whatever the header says.
    const unsigned bits = std::clamp(info.bits_per_sample, 1u, largestBits);
    self.fullScale = std::ldexp(1.0, static_cast<int>(bits) - 1);
}

void FlacReader::takeError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status,
                           void* client)
{
    auto& self = *static_cast<FlacReader*>(client);
    if (status == FLAC__STREAM_DECODER_ERROR_STATUS_BAD_METADATA)
    {
        return;
    }
    if (self.firstErrorAt < 0)
    {
        self.firstErrorAt = self.decodedFrames;
    }
    // A frame that fails its checksum is damaged audio wherever it lies; a cut or trailing junk
    // only loses the decoder's sync.
    if (status == FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH)
    {
        self.frameCorrupt = true;
    }
    if (!self.md5Pass)
    {
        self.failed = true;
    }
}

// Prepares either pass. The old run is finished first, since libFLAC accepts settings and a new
// init only on an uninitialized decoder. All per-pass fields must be cleared before the metadata
// step at the end, because that step already fires the callbacks.
bool FlacReader::restart(bool md5)
{
    FLAC__stream_decoder_finish(decoder);
    decodedFrames = 0;
    writeAborted = false;
    blockFrames = blockPosition = framesDelivered = 0;
    failed = false;
    streamInfoSeen = false;
    md5Pass = md5;
    firstErrorAt = -1;
    frameCorrupt = false;
    file.clearFlags();
    if (!file.seek(0))
    {
        return false;
    }
    // Finishing a decoder resets its settings to their defaults, so this has to be set again for
    // each pass.
    FLAC__stream_decoder_set_md5_checking(decoder, md5);
    const FLAC__StreamDecoderInitStatus init =
        FLAC__stream_decoder_init_stream(decoder, readBytes, nullptr, nullptr, nullptr, atEnd,
                                         takeFrame, takeMetadata, takeError, this);
    return init == FLAC__STREAM_DECODER_INIT_STATUS_OK &&
           FLAC__stream_decoder_process_until_end_of_metadata(decoder);
}

// Checks that the header read again still agrees with the published format; callers size their
// channel arrays from it, and read indexes them by that count.
bool FlacReader::restartForReading()
{
    return restart(false) && streamInfoSeen &&
           static_cast<std::int32_t>(streamChannels) == format.channels &&
           static_cast<std::int32_t>(streamBits) == format.bitsPerSample;
}

void FlacReader::close()
{
    if (decoder != nullptr)
    {
        FLAC__stream_decoder_finish(decoder);
        FLAC__stream_decoder_delete(decoder);
        decoder = nullptr;
    }
    file.close();
    block.clear();
    blockFrames = blockPosition = 0;
}

bool FlacReader::fail(std::string text)
{
    failure = std::move(text);
    close();
    return false;
}

bool FlacReader::open(const std::wstring& path)
{
    close();
    failure.clear();
    format = AudioFormatInfo{};
    if (!file.openForReading(path))
    {
        return fail("can't open the file");
    }
    decoder = FLAC__stream_decoder_new();
    if (decoder == nullptr)
    {
        return fail("out of memory");
    }
    // A missing STREAMINFO is tested before the result of the restart, so a file of another type
    // gets its own message instead of being called damaged.
    const bool started = restart(true);
    if (!streamInfoSeen)
    {
        return fail("not a FLAC file");
    }
    if (!started)
    {
        return fail("the FLAC file is damaged");
    }
    if (streamBits < smallestBits || streamBits > largestBits)
    {
        return fail(unsupportedBitsMessage(streamBits));
    }
    if (streamChannels == 0 || !isAcceptedSampleRate(streamRate))
    {
        return fail("unsupported channel count or sample rate");
    }

    // The validating pass: decode everything once with the MD5 check, keeping no samples.
    FLAC__stream_decoder_process_until_end_of_stream(decoder);
    // The state is taken before finishing, which returns the decoder to uninitialized. Finishing
    // also delivers the MD5 verdict.
    const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(decoder);
    const bool md5Matches = FLAC__stream_decoder_finish(decoder);
    const bool endedNormally =
        state == FLAC__STREAM_DECODER_END_OF_STREAM || state == FLAC__STREAM_DECODER_UNINITIALIZED;
    // An error at frame 8192 with 12288 frames decoded in the end lies inside the audio and
    // rejects the file. With the count still at 8192 nothing followed it, which is how a cut or
    // trailing junk looks.
    const bool errorBeforeLastFrame = firstErrorAt >= 0 && firstErrorAt < decodedFrames;
    if (writeAborted || errorBeforeLastFrame || frameCorrupt || !endedNormally)
    {
        return fail("the FLAC file is damaged");
    }
    // A file cut short opens with the whole frames before the cut, as a cut WAV or AIFF file
    // does; the MD5 of the whole stream cannot be checked against part of it.
    const auto total = static_cast<std::int64_t>(streamTotal);
    if (total != 0 && total == decodedFrames && firstErrorAt < 0 && !md5Matches)
    {
        return fail("the FLAC file is damaged (its MD5 doesn't match)");
    }
    format.channels = static_cast<std::int32_t>(streamChannels);
    format.sampleRate = streamRate;
    format.bitsPerSample = static_cast<std::int32_t>(streamBits);
    format.isFloat = false;
    // A total of 0 means the length is unknown, so the decoded count stands. A header claiming
    // 100000 frames over 81920 decoded ones gives 81920.
    format.frames = total != 0 ? std::min(total, decodedFrames) : decodedFrames;

    // A failed restart does not fail the open: the format stays available and reads return 0
    // frames.
    if (!restartForReading())
    {
        failed = true;
    }
    return true;
}

std::int64_t FlacReader::read(float* const* channels, std::int64_t maxFrames)
{
    if (decoder == nullptr)
    {
        return 0;
    }
    // Caps the request at the published length: with 10000 frames in total and 8192 delivered, a
    // request for 4096 yields 1808.
    const std::int64_t n = std::min(maxFrames, format.frames - framesDelivered);
    if (n <= 0)
    {
        return 0;
    }
    std::int64_t delivered = 0;
    int emptyRefills = 0;
    while (delivered < n)
    {
        if (blockPosition < blockFrames)
        {
            // A request for 5000 frames over blocks of 4096 takes 4096, then 904 from the next
            // block; the remaining 3192 wait for the following call.
            const std::int64_t k = std::min(blockFrames - blockPosition, n - delivered);
            for (int c = 0; c < format.channels; ++c)
            {
                const float* source = block[static_cast<std::size_t>(c)].data() + blockPosition;
                std::copy(source, source + k, channels[c] + delivered);
            }
            blockPosition += k;
            delivered += k;
            continue;
        }
        // Tested after the buffered samples, so frames decoded before a failure are still
        // delivered.
        if (failed)
        {
            break;
        }
        // Emptied first so that a nonzero count afterwards proves takeFrame stored a new block;
        // one decoder step may consume input without producing audio.
        blockFrames = blockPosition = 0;
        const bool processed = FLAC__stream_decoder_process_single(decoder);
        if (blockFrames == 0)
        {
            // libFLAC orders its states so that those past READ_FRAME are the end of the stream
            // and the error states.
            const bool stopped =
                FLAC__stream_decoder_get_state(decoder) > FLAC__STREAM_DECODER_READ_FRAME;
            if (!processed || stopped || ++emptyRefills > largestEmptyRefills)
            {
                failed = true;
            }
        }
        else
        {
            emptyRefills = 0;
        }
    }
    framesDelivered += delivered;
    return delivered;
}

void FlacReader::rewind()
{
    // The restart clears failed, so a rewind can recover from an earlier read error; it is set
    // again here if the restart itself does not succeed.
    if (decoder != nullptr && !restartForReading())
    {
        failed = true;
    }
}
} // namespace

std::unique_ptr<Reader> openFlacReader(const std::wstring& path, std::string& error)
{
    auto reader = std::make_unique<FlacReader>();
    if (!reader->open(path))
    {
        error = reader->message();
        return nullptr;
    }
    reader->kind = Flac;
    return reader;
}

} // namespace QvAudio
