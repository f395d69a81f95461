#include "controller/KorvaneQVController.h"
#include "plugin/KorvaneQVProcessor.h"
#include "plugin/ModuleTimers.h"
#include "plugin/PluginIds.h"

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/vsttypes.h"
#include "public.sdk/source/main/pluginfactory.h"

using namespace Steinberg;

namespace
{

constexpr const char* kProcessorName = "KorvaneQV";
constexpr const char* kControllerName = "KorvaneQVController";
constexpr const char* kSubCategories = "Fx|Restoration";

// A function-local static is built once, on the first call, and lives on, so the returned
// reference stays valid.
const PFactoryInfo& factoryInfo()
{
    static const PFactoryInfo info(KorvaneQV::kVendor, KorvaneQV::kVendorUrl,
                                   KorvaneQV::kVendorEmail, PFactoryInfo::kUnicode);
    return info;
}

// kDistributable tells the host that processor and controller may run apart, so the two must
// exchange data through the host and not through shared pointers.
const PClassInfo2& processorClass()
{
    static const PClassInfo2 info(KorvaneQV::KorvaneQVProcessorUID, PClassInfo::kManyInstances,
                                  kVstAudioEffectClass, kProcessorName, Vst::kDistributable,
                                  kSubCategories, nullptr, KorvaneQV::kPluginVersion,
                                  kVstVersionString);
    return info;
}

const PClassInfo2& controllerClass()
{
    static const PClassInfo2 info(KorvaneQV::KorvaneQVControllerUID, PClassInfo::kManyInstances,
                                  kVstComponentControllerClass, kControllerName, 0, "", nullptr,
                                  KorvaneQV::kPluginVersion, kVstVersionString);
    return info;
}

// The SDK's factory, whose host context may bring the run loop the module's timers need.
class ModuleFactory : public CPluginFactory
{
public:
    using CPluginFactory::CPluginFactory;
    ~ModuleFactory() override { KorvaneQV::ModuleTimers::withdrawRunLoop(this); }

    // The SDK's own answer would serve only a loop of this context, and would stop the module's
    // timers serving a loop that an editor's frame offers.
    tresult PLUGIN_API setHostContext(FUnknown* context) override
    {
#if SMTG_OS_LINUX
        KorvaneQV::ModuleTimers::offerRunLoop(this, context);
        return kResultTrue;
#else
        return CPluginFactory::setHostContext(context);
#endif
    }
};

} // namespace

// One factory per module load; every later call hands out another reference to it.
SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory()
{
    if (gPluginFactory != nullptr)
    {
        gPluginFactory->addRef();
        return gPluginFactory;
    }
    gPluginFactory = new ModuleFactory(factoryInfo());
    gPluginFactory->registerClass(&processorClass(), KorvaneQV::KorvaneQVProcessor::createInstance);
    gPluginFactory->registerClass(&controllerClass(),
                                  KorvaneQV::KorvaneQVController::createInstance);
    return gPluginFactory;
}
