/*
 * Supplies the host's half of a plug-in test: streams that misbehave on purpose, messages, an
 * orderly shutdown and audio blocks. The streams override single calls and leave storage to
 * MemoryStream. A TestProcessData gathers channel data, parameter changes and transport state, and
 * its data() turns them into the ProcessData for a process call. Changes to the number or size of
 * channels therefore belong before data().
 */
#include "tests/support/TestHost.h"

#include "plugin/PluginIds.h"

#include <algorithm>

using namespace Steinberg;
using namespace Steinberg::Vst;

ChunkedStream::ChunkedStream(const std::vector<uint8_t>& bytes, int32 bytesPerRead_)
    : bytesPerRead(bytesPerRead_)
{
    int32 written = 0;
    MemoryStream::write(const_cast<uint8_t*>(bytes.data()), static_cast<int32>(bytes.size()),
                        &written);
    // Writing leaves the position at the end, so without the seek the first read would find
    // nothing.
    MemoryStream::seek(0, kIBSeekSet, nullptr);
}

tresult PLUGIN_API ChunkedStream::read(void* buffer, int32 numBytes, int32* numBytesRead)
{
    // Counts calls, not bytes, including those that reach the end. With bytesPerRead 3, a request
    // for 8 bytes gets at most 3, so the reader has to loop.
    ++readCount;
    return MemoryStream::read(buffer, std::min(numBytes, bytesPerRead), numBytesRead);
}

// Fails whichever fault was chosen; what was written is still available through streamBytes.
tresult PLUGIN_API FaultyStream::read(void* /*buffer*/, int32 /*numBytes*/, int32* numBytesRead)
{
    if (numBytesRead != nullptr)
        *numBytesRead = 0;
    return kResultFalse;
}

tresult PLUGIN_API FaultyStream::write(void* buffer, int32 numBytes, int32* numBytesWritten)
{
    // Passes on MemoryStream's own result, so the shortfall shows in the byte count: 5 bytes asked
    // for become 2, and 1 becomes 0.
    if (fault == Fault::ShortWrite)
        return MemoryStream::write(buffer, numBytes / 2, numBytesWritten);
    if (fault == Fault::FailWrite)
    {
        if (numBytesWritten != nullptr)
            *numBytesWritten = 0;
        return kResultFalse;
    }
    return MemoryStream::write(buffer, numBytes, numBytesWritten);
}

std::vector<uint8_t> streamBytes(const MemoryStream& stream)
{
    // Copies from the start of the memory, wherever the stream's position is.
    const auto* data = reinterpret_cast<const uint8_t*>(stream.getData());
    return std::vector<uint8_t>(data, data + stream.getSize());
}

IPtr<IMessage> makeMessage(const char* id, const char* attribute, int64 value)
{
    auto message = owned(new HostMessage);
    message->setMessageID(id);
    if (attribute[0] != '\0')
        message->getAttributes()->setInt(attribute, value);
    return message;
}

// Processing stops before deactivation, and both sides disconnect before either terminates, so
// neither is left connected to a terminated peer. A step whose interface the object does not offer
// is skipped.
void shutDownConnected(IAudioProcessor& processor, IEditController& controller)
{
    processor.setProcessing(false);
    FUnknownPtr<IComponent> component(&processor);
    FUnknownPtr<IConnectionPoint> processorPoint(&processor);
    FUnknownPtr<IConnectionPoint> controllerPoint(&controller);
    if (component)
        component->setActive(false);
    if (controllerPoint && processorPoint)
    {
        controllerPoint->disconnect(processorPoint);
        processorPoint->disconnect(controllerPoint);
    }
    if (component)
        component->terminate();
    controller.terminate();
}

IPtr<IMessage> makeParameterMessage(int64 id, double value, bool edit)
{
    IPtr<IMessage> message =
        makeMessage(KorvaneQV::kParameterMessage, KorvaneQV::kParameterIdAttribute, id);
    message->getAttributes()->setFloat(KorvaneQV::kParameterValueAttribute, value);
    // Written for false too, so the receiver finds an explicit 0.
    message->getAttributes()->setInt(KorvaneQV::kParameterEditAttribute, edit ? 1 : 0);
    return message;
}

// An input count of -1 is clamped to 0 before the cast, which would otherwise ask for an enormous
// vector; hasInput keeps it distinct from 0, a bus without channels.
TestProcessData::TestProcessData(int inputChannels, int outputChannels, int frames)
    : inputData(static_cast<size_t>(std::max(inputChannels, 0)),
                std::vector<float>(static_cast<size_t>(frames), 0.0f)),
      outputData(static_cast<size_t>(outputChannels),
                 std::vector<float>(static_cast<size_t>(frames), 0.0f)),
      hasInput(inputChannels >= 0)
{
    processData.processMode = kRealtime;
    processData.symbolicSampleSize = kSample32;
    processData.numSamples = frames;
    // These point into this object, so it must outlive the processing that uses them.
    processData.inputParameterChanges = &changes;
    processData.processContext = &context;
}

ProcessData& TestProcessData::data()
{
    // Rebuilt on each call because a test may have resized or replaced the channels through
    // input() and output().
    outputPointers.clear();
    for (auto& channel : outputData)
        outputPointers.push_back(channel.data());
    inputPointers.clear();
    // With two inputs and one output in place, input 0 shares output 0's buffer and input 1 keeps
    // its own.
    for (size_t c = 0; c < inputData.size(); ++c)
        inputPointers.push_back(inPlace && c < outputData.size() ? outputData[c].data()
                                                                 : inputData[c].data());
    inputBus.numChannels = static_cast<int32>(inputPointers.size());
    inputBus.channelBuffers32 = inputBuffers ? inputPointers.data() : nullptr;
    outputBus.numChannels = static_cast<int32>(outputPointers.size());
    outputBus.channelBuffers32 = outputPointers.data();
    processData.numInputs = hasInput ? 1 : 0;
    processData.inputs = hasInput ? &inputBus : nullptr;
    processData.numOutputs = 1;
    processData.outputs = &outputBus;
    return processData;
}

void TestProcessData::processInPlace()
{
    // Carries over the input written so far; afterwards a shared channel is read from output(), so
    // later writes to input() do not reach it.
    for (size_t c = 0; c < inputData.size() && c < outputData.size(); ++c)
        outputData[c] = inputData[c];
    inPlace = true;
}

void TestProcessData::dropInputBuffers()
{
    inputBuffers = false;
}

void TestProcessData::addParameterChanges(
    const std::vector<std::pair<ParamID, std::vector<double>>>& list)
{
    for (const auto& [id, points] : list)
    {
        int32 queueIndex = 0;
        IParamValueQueue* queue = changes.addParameterData(id, queueIndex);
        int32 offset = 0;
        for (double point : points)
        {
            int32 pointIndex = 0;
            // Points land on successive samples: {0.2, 0.8} puts 0.2 at offset 0 and 0.8 at offset
            // 1.
            queue->addPoint(offset++, point, pointIndex);
        }
    }
}

void TestProcessData::setPlaying(bool playing)
{
    context.state = playing ? ProcessContext::kPlaying : 0;
}

IPtr<HostApplication> makeHostApplication()
{
    // Static, so it outlives the pointers handed out, which cannot keep it alive themselves.
    static HostApplication host;
    return IPtr<HostApplication>(&host);
}
