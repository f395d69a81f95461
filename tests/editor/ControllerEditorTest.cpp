#include "controller/KorvaneQVController.h"
#include "controller/MeterPageFunctions.h"
#include "editor/QvEditorView.h"
#include "plugin/ParameterTable.h"
#include "plugin/PluginIds.h"
#include "tests/support/ScopedDocumentsFolder.h"
#include "tests/support/TestHost.h"
#include "tests/webbridge/FakeWebviewFactory.h"

#include "base/source/fobject.h"
#include "pluginterfaces/vst/ivstmessage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace KorvaneQV;
using namespace Steinberg;

namespace
{

// The processor's side of the connection: each message as "id=value".
class MessageRecorder : public FObject, public Vst::IConnectionPoint
{
public:
    tresult PLUGIN_API connect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API disconnect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API notify(Vst::IMessage* message) override
    {
        int64 value = -1;
        const std::string id = message->getMessageID();
        message->getAttributes()->getInt(id == "KorvaneQV.Learn" ? "learn" : "open", value);
        received.push_back(id + "=" + std::to_string(value));
        return kResultOk;
    }
    std::vector<std::string> received;

    OBJ_METHODS(MessageRecorder, FObject)
    DEFINE_INTERFACES
    DEF_INTERFACE(Vst::IConnectionPoint)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)
};

class ControllerEditorTest : public testing::Test
{
protected:
    void SetUp() override
    {
        documents.turnUpdateCheckOff();
        ASSERT_EQ(controller->initialize(host), kResultOk);
        ASSERT_EQ(controller->connect(processor), kResultOk);
        madeFakeWebviews().clear();
    }
    void TearDown() override
    {
        controller->disconnect(processor);
        controller->terminate();
    }

    // Opens an editor in a parent window, so its page is bound.
    IPtr<IPlugView> openEditor()
    {
        IPtr<IPlugView> view = owned(controller->createView(Vst::ViewType::kEditor));
        if (view)
            view->attached(reinterpret_cast<void*>(uintptr_t{0x1234}),
#ifdef _WIN32
                           kPlatformTypeHWND);
#else
                           kPlatformTypeX11EmbedWindowID);
#endif
        return view;
    }

    ScopedDocumentsFolder documents;
    IPtr<Vst::HostApplication> host = makeHostApplication();
    IPtr<KorvaneQVController> controller = owned(new KorvaneQVController);
    IPtr<MessageRecorder> processor = owned(new MessageRecorder);
};

TEST_F(ControllerEditorTest, EveryEditorSharesTheBindingsAndTellsTheProcessor)
{
    IPtr<IPlugView> first = openEditor();
    IPtr<IPlugView> second = openEditor();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(processor->received,
              (std::vector<std::string>{"KorvaneQV.EditorOpen=1", "KorvaneQV.EditorOpen=1"}));
    ASSERT_EQ(madeFakeWebviews().size(), 2u);
    // The four groups, in order, bound on each page: the same functions for both.
    for (FakeWebview* page : madeFakeWebviews())
    {
        ASSERT_FALSE(page->initScripts.empty());
        EXPECT_NE(page->initScripts.front().find("var name = 'getParameterObject';"),
                  std::string::npos);
        const auto named = [&](const std::string& name)
        {
            for (size_t i = 0; i < page->initScripts.size(); ++i)
                if (page->initScripts[i].find("var name = '" + name + "';") != std::string::npos)
                    return static_cast<int>(i);
            return -1;
        };
        EXPECT_LT(named("getParameterObject"), named("getQvMeters"));
        EXPECT_LT(named("skipUpdateVersion"), named("listPresetsByCategory"));
        EXPECT_LT(named("getKnobReset"), named("batchStatus"));
        EXPECT_EQ(page->result("getPluginVersion"), "1.1.0.0");
    }
    EXPECT_EQ(madeFakeWebviews()[0]->initScripts, madeFakeWebviews()[1]->initScripts);
}

TEST_F(ControllerEditorTest, ThePageCannotSendThePlugInsOwnMessages)
{
    IPtr<IPlugView> view = openEditor();
    ASSERT_TRUE(view);
    FakeWebview& page = *madeFakeWebviews().back();
    processor->received.clear();
    for (const char* id : kInternalMessageIds)
    {
        SCOPED_TRACE(id);
        page.scripts.clear();
        page.call(7, "sendMessage", {id, {{"id", kThresholdPosId}, {"value", 0.0}}});
        ASSERT_EQ(page.scripts.size(), 1u);
        EXPECT_EQ(page.scripts[0].rfind("window._rpc[7].reject(", 0), 0u) << page.scripts[0];
    }
    EXPECT_TRUE(processor->received.empty());
    EXPECT_EQ(page.result("sendMessage", {"KorvaneQV.Other", nullptr}), true);
    EXPECT_EQ(processor->received, std::vector<std::string>{"KorvaneQV.Other=-1"});
}

TEST_F(ControllerEditorTest, OnlyTheEditorNameMakesAView)
{
    for (const char* name : {"", "Editor", "editor2"})
        EXPECT_EQ(controller->createView(name), nullptr) << name;
    EXPECT_EQ(controller->createView(nullptr), nullptr);
    EXPECT_TRUE(processor->received.empty());
}

TEST_F(ControllerEditorTest, ClosingWhileLearningStopsLearningFirst)
{
    IPtr<IPlugView> view = openEditor();
    ASSERT_TRUE(view);
    madeFakeWebviews().back()->result("qvLearn", webbridge::json::array({true}));
    ASSERT_TRUE(controller->isLearning());
    processor->received.clear();
    view->removed();
    view = nullptr;
    EXPECT_EQ(processor->received,
              (std::vector<std::string>{"KorvaneQV.Learn=0", "KorvaneQV.EditorOpen=0"}));
    EXPECT_FALSE(controller->isLearning());
}

TEST_F(ControllerEditorTest, TerminateAfterTheViewWasReleasedAndAViewOutlivingTerminate)
{
    IPtr<IPlugView> released = openEditor();
    released->removed();
    released = nullptr;
    IPtr<IPlugView> outliving = openEditor();
    controller->disconnect(processor);
    controller->terminate();
    outliving->removed();
    outliving = nullptr; // no message can be sent any more, and nothing breaks
    ASSERT_EQ(controller->initialize(host), kResultOk);
    ASSERT_EQ(controller->connect(processor), kResultOk);
}

} // namespace
