#pragma once

#include "tests/webbridge/linux/FakeRunLoop.h"

#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/base/ipluginbase.h"

// A host that hands the module's factory a run loop in its host context, as hosts that follow the
// SDK's guidance for Linux do: the module's timers run on it until the host takes it back.
class FactoryRunLoop
{
public:
    FactoryRunLoop()
    {
        const auto plain = Steinberg::owned(GetPluginFactory());
        factory = Steinberg::FUnknownPtr<Steinberg::IPluginFactory3>(plain);
        factory->setHostContext(&loop);
    }
    ~FactoryRunLoop() { factory->setHostContext(nullptr); }
    FactoryRunLoop(const FactoryRunLoop&) = delete;
    FactoryRunLoop& operator=(const FactoryRunLoop&) = delete;

    FakeRunLoop loop;

private:
    Steinberg::IPtr<Steinberg::IPluginFactory3> factory;
};
