#pragma once

#include "pluginterfaces/base/funknown.h"

namespace KorvaneQV
{

// REAPER's host-application extension, declared with the two calls the controller makes. The
// interface id and the order of the calls are REAPER's.
class IReaperHostApplication : public Steinberg::FUnknown
{
public:
    // A REAPER API function by name, or null.
    virtual void* PLUGIN_API getReaperApi(Steinberg::FIDString functionName) = 0;
    // With kind 1, the media track the plug-in sits on (null for a plug-in on a take).
    virtual void* PLUGIN_API getReaperParent(Steinberg::uint32 kind) = 0;

    static const Steinberg::FUID iid;
};

DECLARE_CLASS_IID(IReaperHostApplication, 0x79655E36, 0x77EE4267, 0xA573FEF7, 0x4912C27C)

constexpr Steinberg::uint32 kReaperParentTrack = 1;
constexpr const char* kReaperGetMediaTrackInfoValue = "GetMediaTrackInfo_Value";
using ReaperGetMediaTrackInfoValue = double (*)(void* track, const char* parameterName);

} // namespace KorvaneQV
