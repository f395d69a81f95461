#pragma once

#include "public.sdk/source/common/memorystream.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "public.sdk/source/vst/hosting/parameterchanges.h"

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A stream over memory that hands out at most a given number of bytes per read.
class ChunkedStream : public Steinberg::MemoryStream
{
public:
    ChunkedStream(const std::vector<uint8_t>& bytes, Steinberg::int32 bytesPerRead);

    Steinberg::tresult PLUGIN_API read(void* buffer, Steinberg::int32 numBytes,
                                       Steinberg::int32* numBytesRead) override;
    int reads() const { return readCount; }

private:
    Steinberg::int32 bytesPerRead;
    int readCount = 0;
};

// A stream whose reads fail, or whose writes fail or stop short.
class FaultyStream : public Steinberg::MemoryStream
{
public:
    enum class Fault
    {
        FailRead,
        FailWrite,
        ShortWrite,
    };
    explicit FaultyStream(Fault kind) : fault(kind) {}

    Steinberg::tresult PLUGIN_API read(void* buffer, Steinberg::int32 numBytes,
                                       Steinberg::int32* numBytesRead) override;
    Steinberg::tresult PLUGIN_API write(void* buffer, Steinberg::int32 numBytes,
                                        Steinberg::int32* numBytesWritten) override;

private:
    Fault fault;
};

std::vector<uint8_t> streamBytes(const Steinberg::MemoryStream& stream);

// A message as the host makes them, with one integer attribute unless the name is empty.
Steinberg::IPtr<Steinberg::Vst::IMessage> makeMessage(const char* id, const char* attribute = "",
                                                      Steinberg::int64 value = 0);
// Stops a processor that processes, disconnects it from its controller and terminates both, in
// the order a host does.
void shutDownConnected(Steinberg::Vst::IAudioProcessor& processor,
                       Steinberg::Vst::IEditController& controller);

// The controller's message that hands the processor a parameter's normalized value: an edit the
// controller made, or a value the host set on the controller.
Steinberg::IPtr<Steinberg::Vst::IMessage> makeParameterMessage(Steinberg::int64 id, double value,
                                                               bool edit = true);

// De-interleaved audio buses and the ProcessData that points at them.
class TestProcessData
{
public:
    // One input and one output bus with these channel counts; an input of -1 gives no input bus.
    TestProcessData(int inputChannels, int outputChannels, int frames);

    std::vector<std::vector<float>>& input() { return inputData; }
    std::vector<std::vector<float>>& output() { return outputData; }
    // The input bus shares the output's buffers: the host processes in place.
    void processInPlace();
    // The input bus announces its channels but has no buffers.
    void dropInputBuffers();
    // Adds one queue per (id, points) to the block's parameter changes.
    void addParameterChanges(
        const std::vector<std::pair<Steinberg::Vst::ParamID, std::vector<double>>>& changes);
    void setPlaying(bool playing);
    // Points the buses at the current channel data.
    Steinberg::Vst::ProcessData& data();

private:
    std::vector<std::vector<float>> inputData;
    std::vector<std::vector<float>> outputData;
    std::vector<float*> inputPointers;
    std::vector<float*> outputPointers;
    Steinberg::Vst::AudioBusBuffers inputBus{};
    Steinberg::Vst::AudioBusBuffers outputBus{};
    Steinberg::Vst::ParameterChanges changes;
    Steinberg::Vst::ProcessContext context{};
    Steinberg::Vst::ProcessData processData{};
    bool hasInput;
    bool inPlace = false;
    bool inputBuffers = true;
};

// The host application as a plug-in sees it: messages, attribute lists and the interface
// support query. The SDK's host application is not reference-counted, so there is one for the
// whole test program.
Steinberg::IPtr<Steinberg::Vst::HostApplication> makeHostApplication();
