/*
 * Takes a controller's edit and restart calls and appends them to public vectors that a test reads
 * directly. The three edit calls share one list, so their order can be checked across parameters,
 * while restarts have a list of their own. Every call reports success, and nothing here empties
 * the lists.
 */
#pragma once

#include "base/source/fobject.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <string>
#include <utility>
#include <vector>

// The host's side of the edits and restarts a controller asks for, recorded: every call as one
// line ("begin 104", "perform 104", "end 104"), the performed values and the restart flags.
class RecordingComponentHandler : public Steinberg::FObject,
                                  public Steinberg::Vst::IComponentHandler
{
public:
    Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID id) override
    {
        calls.push_back("begin " + std::to_string(id));
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id,
                                              Steinberg::Vst::ParamValue value) override
    {
        calls.push_back("perform " + std::to_string(id));
        // The text line carries no value, so it is kept here; the nth "perform" line belongs to
        // the nth entry.
        performed.emplace_back(id, value);
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID id) override
    {
        calls.push_back("end " + std::to_string(id));
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32 flags) override
    {
        restarts.push_back(flags);
        return Steinberg::kResultOk;
    }

    std::vector<std::string> calls;
    std::vector<std::pair<Steinberg::Vst::ParamID, Steinberg::Vst::ParamValue>> performed;
    std::vector<Steinberg::int32> restarts;

    // Answers queries for IComponentHandler itself and leaves the rest, with the reference count,
    // to FObject.
    OBJ_METHODS(RecordingComponentHandler, Steinberg::FObject)
    DEFINE_INTERFACES
    DEF_INTERFACE(Steinberg::Vst::IComponentHandler)
    END_DEFINE_INTERFACES(Steinberg::FObject)
    REFCOUNT_METHODS(Steinberg::FObject)
};
