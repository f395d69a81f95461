#pragma once

#include "base/source/fobject.h"
#include "pluginterfaces/gui/iplugview.h"

#if SMTG_OS_LINUX
#include "tests/webbridge/linux/FakeRunLoop.h"
#endif

// An editor window's frame that offers the host's run loop on Linux, as the SDK asks of Linux
// hosts (Windows has timers of its own); the tests' frames add how they resize.
class RunLoopFrame : public Steinberg::FObject, public Steinberg::IPlugFrame
{
public:
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override
    {
#if SMTG_OS_LINUX
        if (Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::Linux::IRunLoop::iid))
            return loop.queryInterface(iid, obj);
#endif
        QUERY_INTERFACE(iid, obj, Steinberg::IPlugFrame::iid, Steinberg::IPlugFrame)
        return FObject::queryInterface(iid, obj);
    }
    REFCOUNT_METHODS(FObject)

#if SMTG_OS_LINUX
    FakeRunLoop loop;
#endif
};
