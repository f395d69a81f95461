/*
 * Drives ParameterBindings the way a page would and checks what comes out at each end: the reply
 * or push in the web view, the edits at the host's component handler, the messages at the
 * connected peer. The fixture wires a real controller to a recorder, a peer and a FakeWebview, and
 * its call helper turns a request into the value or rejection the page would get. Some cases also
 * read or set the controller directly, to compare a reply with its state or to cause a push. Web
 * views are detached before they are destroyed, and subscriptions are dropped before the
 * controller terminates.
 */
#include "webbridge/ParameterBindings.h"
#include "controller/KorvaneQVController.h"
#include "plugin/ParameterTable.h"
#include "tests/support/TestHost.h"
#include "tests/webbridge/FakeWebview.h"
#include "webbridge/PageScripts.h"

#include "base/source/fobject.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "public.sdk/source/vst/utility/stringconvert.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace KorvaneQV;
using namespace Steinberg;
using namespace Steinberg::Vst;
using webbridge::json;
using webbridge::ParameterBindings;

namespace
{

struct Edit
{
    char kind; // 'b'egin, 'p'erform, 'e'nd
    ParamID id;
    // Stays 0 for begin and end, which carry no value, so whole edits can be compared.
    ParamValue value;
    bool operator==(const Edit&) const = default;
};

// Stands in for the host's component handler and keeps the edits in the order they arrive, so a
// case can compare a whole gesture at once.
class EditRecorder : public FObject, public IComponentHandler
{
public:
    tresult PLUGIN_API beginEdit(ParamID id) override { return record('b', id, 0); }
    tresult PLUGIN_API performEdit(ParamID id, ParamValue value) override
    {
        return record('p', id, value);
    }
    tresult PLUGIN_API endEdit(ParamID id) override { return record('e', id, 0); }
    // Restart requests are accepted but leave no trace in edits.
    tresult PLUGIN_API restartComponent(int32) override { return kResultOk; }
    std::vector<Edit> edits;

    OBJ_METHODS(EditRecorder, FObject)
    DEFINE_INTERFACES
    DEF_INTERFACE(IComponentHandler)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)

private:
    tresult record(char kind, ParamID id, ParamValue value)
    {
        edits.push_back({kind, id, value});
        return kResultOk;
    }
};

// The processor's end of the connection: keeps every message it is sent.
class RecordingPeer : public FObject, public IConnectionPoint
{
public:
    tresult PLUGIN_API connect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API disconnect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API notify(IMessage* message) override
    {
        // The IPtr adds a reference, so the message outlives the sender's own and can be inspected
        // after the call.
        messages.emplace_back(message);
        return kResultOk;
    }
    std::vector<IPtr<IMessage>> messages;

    OBJ_METHODS(RecordingPeer, FObject)
    DEFINE_INTERFACES
    DEF_INTERFACE(IConnectionPoint)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)
};

// One initialised controller with a host, an edit recorder and a peer, and one bound web view.
// Each case gets a new set, so no subscription or parameter value carries over.
class ParameterBindingsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Gives the controller its host context, without which sendMessage has nothing to make a
        // message from. The bindings meet the web view only once handler and peer are in place.
        ASSERT_EQ(controller->initialize(host), kResultOk);
        ASSERT_EQ(controller->setComponentHandler(recorder), kResultOk);
        ASSERT_EQ(controller->connect(peer), kResultOk);
        bindings.Bind(&webview);
    }
    // As the controller does at terminate: a parameter destroyed with the proxy still among its
    // dependents would leave it in the SDK's process-wide table, for the next case's parameter
    // at the same address to call.
    void TearDown() override
    {
        // Detaching ends edits still open while the controller can still pass them to the
        // recorder. A case may have detached the view already; a second Detach sends nothing.
        bindings.Detach(&webview);
        bindings.UnsubscribeAll();
        controller->terminate();
    }

    // Calls a page function and returns its reply: the resolved value, or the rejection text
    // under the key "rejected".
    json call(const std::string& name, const json& args, FakeWebview& page)
    {
        // Only what this request causes is searched, and afterwards scripts holds just this call's
        // pushes and reply for the case to look at.
        page.scripts.clear();
        page.call(1, name, args);
        for (const std::string& script : page.scripts)
        {
            // Both outcomes share the request number 1 and the same tail, so each opening is tried
            // in turn. The script window._rpc[1].resolve(0.25); delete window._rpc[1] yields 0.25.
            for (const char* settle : {"window._rpc[1].resolve(", "window._rpc[1].reject("})
            {
                const std::string start = settle;
                const std::string end = "); delete window._rpc[1]";
                // Pushes can stand before the reply in the list and are passed over here.
                if (script.rfind(start, 0) != 0)
                    continue;
                const json value = json::parse(
                    script.substr(start.size(), script.size() - start.size() - end.size()));
                return start.find("reject") == std::string::npos ? value
                                                                 : json{{"rejected", value}};
            }
        }
        // The null returned here would equal an expected null reply; the recorded failure is what
        // tells them apart.
        ADD_FAILURE() << name << " got no reply";
        return json();
    }
    json call(const std::string& name, const json& args) { return call(name, args, webview); }

    IPtr<HostApplication> host = makeHostApplication();
    IPtr<EditRecorder> recorder = owned(new EditRecorder);
    IPtr<RecordingPeer> peer = owned(new RecordingPeer);
    IPtr<KorvaneQVController> controller = owned(new KorvaneQVController);
    FakeWebview webview;
    // Members are built from top to bottom and destroyed in reverse, so the bindings find the
    // controller ready and go before the controller and the web view do.
    ParameterBindings bindings{controller};
};

TEST_F(ParameterBindingsTest, BindsTheThirteenFunctionsInOrder)
{
    std::vector<std::string> names;
    for (const std::string& script : webview.initScripts)
    {
        // 12 is the length of the searched text with its quote, so start is the first letter of
        // the name and the cut runs to the next quote.
        const auto start = script.find("var name = '") + 12;
        names.push_back(script.substr(start, script.find('\'', start) - start));
    }
    // Whole lists are compared, so the order of binding counts as well as the names.
    EXPECT_EQ(names, (std::vector<std::string>{
                         "getParameterObject", "getParameterObjects", "subscribeParameter",
                         "setParamNormalized", "normalizedParamToPlain", "getParamNormalized",
                         "beginEdit", "performEdit", "endEdit", "getParameterCount",
                         "getSelectedUnit", "selectUnit", "sendMessage"}));
}

TEST_F(ParameterBindingsTest, ParameterObjectsDescribeRangesTogglesAndLists)
{
    // A one-element brace list becomes the JSON array [id], the positional arguments a page would
    // send.
    const json trim = call("getParameterObject", {kOutputTrimId});
    EXPECT_EQ(trim["isRangeParameter"], true);
    EXPECT_DOUBLE_EQ(trim["min"].get<double>(), -24.0);
    EXPECT_DOUBLE_EQ(trim["max"].get<double>(), 6.0);
    EXPECT_DOUBLE_EQ(trim["normalized"].get<double>(),
                     controller->getParamNormalized(kOutputTrimId));
    EXPECT_EQ(trim["precision"], 1);
    EXPECT_EQ(trim["unitID"], 0);
    const json& info = trim["info"];
    EXPECT_EQ(info["id"], kOutputTrimId);
    EXPECT_EQ(info["title"], "Output Trim");
    EXPECT_EQ(info["shortTitle"], "");
    EXPECT_EQ(info["stepCount"], 0);
    EXPECT_EQ(info["flags"], ParameterInfo::kCanAutomate);
    ParameterInfo stored = controller->getParameterObject(kOutputTrimId)->getInfo();
    EXPECT_DOUBLE_EQ(info["defaultNormalizedValue"].get<double>(), stored.defaultNormalizedValue);
    ASSERT_EQ(info["units"].size(), 128u);
    // The unit reads dB: 100 is d, 66 is B, and 0 ends the text.
    EXPECT_EQ(info["units"][0], 100);
    EXPECT_EQ(info["units"][1], 66);
    EXPECT_EQ(info["units"][2], 0);
    // The whole fixed array of 128 UTF-16 units goes to the page, so the entries past the
    // terminator are compared too. The cast turns each into the unsigned number that the JSON
    // holds.
    for (size_t index = 0; index < 128; ++index)
        EXPECT_EQ(info["units"][index], static_cast<uint16_t>(stored.units[index])) << index;

    const json link = call("getParameterObject", {kLinkId});
    EXPECT_EQ(link["isRangeParameter"], false);
    // A toggle leaves min and max out altogether instead of sending them as null.
    EXPECT_FALSE(link.contains("min"));
    EXPECT_FALSE(link.contains("max"));
    EXPECT_EQ(link["info"]["stepCount"], 1);
    const json quality = call("getParameterObject", {kQualityId});
    EXPECT_EQ(quality["isRangeParameter"], false);
    EXPECT_EQ(quality["info"]["flags"],
              controller->getParameterObject(kQualityId)->getInfo().flags);
    EXPECT_TRUE(quality["info"]["flags"].get<int32>() & ParameterInfo::kIsList);

    // No parameter has the id 5; the page gets null, not a rejection.
    EXPECT_EQ(call("getParameterObject", {5}), json());
}

TEST_F(ParameterBindingsTest, ParameterObjectsAreIndexedById)
{
    struct Case
    {
        json ids;
        // Must be in ascending order, because the last entry fixes the expected length.
        std::vector<ParamID> found; // the array is as long as the largest + 1
    };
    // Ids may come as an array, as the values of an object or as a single number. Unknown ids drop
    // out, repeated ones count once and fractions are cut off, so 100.7 finds the parameter with
    // id 100. When nothing is found the reply is null, not an empty array.
    const Case cases[] = {
        {json::array({kQualityId, 5, kDeClickId}), {kQualityId, kDeClickId}},
        {json::array({5}), {}},
        {json::array(), {}},
        {json(), {}},
        {json{{"a", kLinkId}, {"b", kBypassId}}, {kBypassId, kLinkId}},
        {json(kLinkId), {kLinkId}},
        {json::array({kLinkId, kLinkId, 100.7}), {kQualityId, kLinkId}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.ids.dump());
        const json result = call("getParameterObjects", json::array({c.ids}));
        if (c.found.empty())
        {
            EXPECT_TRUE(result.is_null()) << result.dump().substr(0, 80);
            continue;
        }
        ASSERT_TRUE(result.is_array());
        // With a largest id of 100 the reply has 101 entries, 0 to 100, so the page can look a
        // parameter up by its id.
        ASSERT_EQ(result.size(), c.found.back() + 1u);
        for (size_t index = 0; index < result.size(); ++index)
        {
            // Indexes between the found ids are filled with null.
            const bool isFound = std::find(c.found.begin(), c.found.end(), index) != c.found.end();
            if (isFound)
                EXPECT_EQ(result[index]["info"]["id"], index);
            else
                EXPECT_TRUE(result[index].is_null()) << index;
        }
    }
    // A string among the ids fails the whole call even when it spells a number, whereas an unknown
    // id is only skipped.
    EXPECT_TRUE(call("getParameterObjects", {json::array({"100"})}).contains("rejected"));
}

TEST_F(ParameterBindingsTest, WrongArgumentsAreRejected)
{
    struct Case
    {
        const char* function;
        json args;
    };
    // Covers missing and mistyped arguments, arguments that are not an array, and numbers outside
    // their type: 4294967296 is one past the largest unsigned 32-bit id, 2147483648 one past the
    // largest signed 32-bit unit.
    const Case cases[] = {
        {"getParamNormalized", json::array({"100"})},
        {"getParamNormalized", json::array()},
        {"getParamNormalized", json::object({{"0", 100}})},
        {"getParamNormalized", json(100)},
        {"getParamNormalized", json::array({-1})},
        {"getParamNormalized", json::array({4294967296})},
        {"getParamNormalized", json::array({1e300})},
        {"getParamNormalized", json::array({nullptr})},
        {"getParameterObject", json::array({-0.5e10})},
        {"subscribeParameter", json::array({"x"})},
        {"setParamNormalized", json::array({kLinkId})},
        {"setParamNormalized", json::array({kLinkId, true})},
        {"setParamNormalized", json::array({kLinkId, "1"})},
        {"performEdit", json::array({kLinkId, nullptr})},
        {"normalizedParamToPlain", json::array({kOutputTrimId})},
        {"beginEdit", json::array({json::array({1})})},
        {"endEdit", json::array()},
        {"selectUnit", json::array({"0"})},
        {"selectUnit", json::array({2147483648})},
        {"sendMessage", json::array({5, json::object()})},
        {"sendMessage", json::array({"X"})},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.function) + " " + c.args.dump());
        EXPECT_TRUE(call(c.function, c.args).contains("rejected"));
    }
    // A rejected call must have no effect: the arguments are checked before anything reaches the
    // host or the processor.
    EXPECT_TRUE(recorder->edits.empty());
    EXPECT_TRUE(peer->messages.empty());
}

TEST_F(ParameterBindingsTest, ValuesAndEditsReachTheControllerAndTheHost)
{
    EXPECT_EQ(call("getParameterCount", json::array()), kParameterCount);
    // A function without parameters takes null in place of an argument array.
    EXPECT_EQ(call("getSelectedUnit", json()), kRootUnitId);
    EXPECT_EQ(call("selectUnit", {kRootUnitId}), kResultOk);

    EXPECT_EQ(call("setParamNormalized", {kOutputTrimId, 0.25}), true);
    EXPECT_DOUBLE_EQ(call("getParamNormalized", {kOutputTrimId}).get<double>(), 0.25);
    // The fraction is cut off, which leaves 104, the id of the output trim.
    EXPECT_DOUBLE_EQ(call("getParamNormalized", {104.9}).get<double>(), 0.25);
    EXPECT_EQ(call("setParamNormalized", {kOutputTrimId, 1.5}), true) << "clamped";
    EXPECT_DOUBLE_EQ(controller->getParamNormalized(kOutputTrimId), 1.0);
    EXPECT_EQ(call("setParamNormalized", {5, 0.5}), false) << "no such parameter";
    // The trim runs from -24 to 6, so 0.8 gives -24 + 0.8 * 30 = 0. The 7 in the next call is
    // clamped to 1 and gives the maximum, 6.
    EXPECT_DOUBLE_EQ(call("normalizedParamToPlain", {kOutputTrimId, 0.8}).get<double>(), 0.0);
    EXPECT_DOUBLE_EQ(call("normalizedParamToPlain", {kOutputTrimId, 7}).get<double>(), 6.0);
    // A boolean is accepted as an id and here names the bypass, although setParamNormalized
    // rejects one as its value.
    EXPECT_EQ(call("getParamNormalized", {true}), controller->getParamNormalized(kBypassId));

    EXPECT_EQ(call("beginEdit", {kLinkId}), true);
    EXPECT_EQ(call("performEdit", {kLinkId, 0}), true);
    // Clamped to 0 before the host sees it, which is why the recorder shows two equal performs.
    EXPECT_EQ(call("performEdit", {kLinkId, -3.5}), true);
    EXPECT_EQ(call("endEdit", {kLinkId}), true);
    EXPECT_EQ(recorder->edits,
              (std::vector<Edit>{
                  {'b', kLinkId, 0}, {'p', kLinkId, 0}, {'p', kLinkId, 0}, {'e', kLinkId, 0}}));
}

TEST_F(ParameterBindingsTest, EditsLeftOpenAreEndedWhenTheirWebviewGoesAway)
{
    FakeWebview other;
    bindings.Bind(&other);
    // Open edits are counted, not just flagged: the trim is begun twice and so needs two ends,
    // while the link is begun and ended and needs none.
    call("beginEdit", {kOutputTrimId});
    call("beginEdit", {kOutputTrimId});
    call("beginEdit", {kLinkId});
    call("endEdit", {kLinkId});
    call("beginEdit", {kDeltaId}, other);
    // Drops the begins and the link's end, leaving only what Detach adds.
    recorder->edits.clear();

    bindings.Detach(&webview);
    EXPECT_EQ(recorder->edits,
              (std::vector<Edit>{{'e', kOutputTrimId, 0}, {'e', kOutputTrimId, 0}}));

    recorder->edits.clear();
    // Detach forgets the edits it has ended, so repeating it sends nothing. The edit begun from
    // the other view stays open until that view is detached.
    bindings.Detach(&webview);
    EXPECT_TRUE(recorder->edits.empty());
    bindings.Detach(&other);
    EXPECT_EQ(recorder->edits, (std::vector<Edit>{{'e', kDeltaId, 0}}));
}

TEST_F(ParameterBindingsTest, ASubscribedParameterIsPushedOncePerChange)
{
    EXPECT_EQ(call("subscribeParameter", {kOutputTrimId}), true);
    // Subscribing again succeeds but must not double the pushes counted below.
    EXPECT_EQ(call("subscribeParameter", {kOutputTrimId}), true);
    EXPECT_EQ(call("subscribeParameter", {5}), json());
    webview.scripts.clear();

    // Only the first of these three leads to a push: the second leaves the value as it is, and the
    // link has no subscription.
    ASSERT_EQ(controller->setParamNormalized(kOutputTrimId, 0.5), kResultOk);
    ASSERT_EQ(controller->setParamNormalized(kOutputTrimId, 0.5), kResultOk);
    ASSERT_EQ(controller->setParamNormalized(kLinkId, 0.0), kResultOk);

    const std::vector<json> pushed = webview.pushes();
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(pushed[0]["info"]["id"], kOutputTrimId);
    EXPECT_DOUBLE_EQ(pushed[0]["normalized"].get<double>(), 0.5);
    // The replies were cleared, so the push is entry 0. It is compared as text, down to the
    // closing semicolon, which pushes relies on when it cuts the object out.
    EXPECT_EQ(webview.scripts[0], "notifyParameterChange(" +
                                      webbridge::serialiseForPage(webbridge::ParameterToJson(
                                          controller->getParameterObject(kOutputTrimId))) +
                                      ");");
}

TEST_F(ParameterBindingsTest, ClosingOneOfTwoViewsKeepsThePushesOfTheOther)
{
    // The subscription belongs to the bindings and not to the web view it came from, so the second
    // view gets pushes without having subscribed.
    call("subscribeParameter", {kOutputTrimId});
    FakeWebview second;
    bindings.Bind(&second);

    // Each step sets a new value, because an unchanged one is not pushed and would prove nothing.
    controller->setParamNormalized(kOutputTrimId, 0.1);
    EXPECT_EQ(webview.pushes().size(), 1u);
    EXPECT_EQ(second.pushes().size(), 1u);

    bindings.Detach(&second);
    controller->setParamNormalized(kOutputTrimId, 0.2);
    EXPECT_EQ(webview.pushes().size(), 2u);
    EXPECT_EQ(second.pushes().size(), 1u);

    bindings.Detach(&webview);
    controller->setParamNormalized(kOutputTrimId, 0.3);
    EXPECT_EQ(webview.pushes().size(), 2u) << "no web view, no push";

    bindings.Bind(&webview);
    controller->setParamNormalized(kOutputTrimId, 0.4);
    EXPECT_EQ(webview.pushes().size(), 3u) << "subscriptions outlive the editor";

    bindings.UnsubscribeAll();
    controller->setParamNormalized(kOutputTrimId, 0.5);
    EXPECT_EQ(webview.pushes().size(), 3u);
    // This call empties scripts, so the three earlier pushes no longer count below.
    EXPECT_EQ(call("subscribeParameter", {kOutputTrimId}), true);
    controller->setParamNormalized(kOutputTrimId, 0.6);
    EXPECT_EQ(webview.pushes().size(), 1u) << "since the new subscription's reply";
}

TEST_F(ParameterBindingsTest, DestroyedBindingsLeaveNoListenerOnTheParameters)
{
    {
        // The inner scope ends these bindings while the controller lives on. Detach alone would
        // not end the subscription, so removing the listener is left to the destructor.
        ParameterBindings temporary{controller};
        FakeWebview page;
        temporary.Bind(&page);
        page.call(1, "subscribeParameter", {kDeltaId});
        temporary.Detach(&page);
    }
    // A listener left behind would be called here, after its bindings were destroyed.
    EXPECT_EQ(controller->setParamNormalized(kDeltaId, 1.0), kResultOk);
    // Going to 1 and then to 0 changes the value at least once whatever it was before, so a
    // listener would surely be notified.
    EXPECT_EQ(controller->setParamNormalized(kDeltaId, 0.0), kResultOk);
}

TEST_F(ParameterBindingsTest, ChangesFromAnotherThreadArePushedFromTheUiThread)
{
    call("subscribeParameter", {kOutputTrimId});
    call("subscribeParameter", {kLinkId});
    webview.scripts.clear();

    std::thread worker(
        [this]
        {
            // The worker sets the parameter object itself, without going through the controller or
            // the page.
            controller->getParameterObject(kOutputTrimId)->setNormalized(0.125);
            controller->getParameterObject(kOutputTrimId)->setNormalized(0.25);
            controller->getParameterObject(kLinkId)->setNormalized(0.0);
        });
    worker.join();
    EXPECT_TRUE(webview.scripts.empty()) << "nothing reaches the page from the worker";

    // The next page call sends the waiting pushes before it answers. The trim's two changes have
    // become one push with the last value, 0.25.
    EXPECT_DOUBLE_EQ(call("getParamNormalized", {kOutputTrimId}).get<double>(), 0.25);
    const std::vector<json> pushed = webview.pushes();
    ASSERT_EQ(pushed.size(), 2u) << "one push per changed parameter, before the reply";
    // The link comes first although the worker changed it last, so pushes do not follow the order
    // of the changes.
    EXPECT_EQ(pushed[0]["info"]["id"], kLinkId);
    EXPECT_EQ(pushed[1]["info"]["id"], kOutputTrimId);
    EXPECT_DOUBLE_EQ(pushed[1]["normalized"].get<double>(), 0.25);

    std::thread later([this] { controller->getParameterObject(kLinkId)->setNormalized(1.0); });
    later.join();
    webview.scripts.clear();
    // Sends the waiting pushes without a page call; the second run finds none left and adds
    // nothing.
    bindings.SendPendingPushes();
    ASSERT_EQ(webview.pushes().size(), 1u);
    bindings.SendPendingPushes();
    EXPECT_EQ(webview.pushes().size(), 1u);
}

TEST_F(ParameterBindingsTest, SendMessageWalksItsAttributesIntoTheProcessorsMessage)
{
    const auto attributes = [](IMessage& message) { return message.getAttributes(); };
    // Integers and booleans become integer attributes, fractions become floats and UTF-8 text
    // becomes UTF-16. Null and nested objects leave no attribute, and the inner g is not lifted to
    // the top level either.
    EXPECT_EQ(call("sendMessage", {"X",
                                   {{"a", 1},
                                    {"b", 2.5},
                                    {"c", "s\xC3\xA9"},
                                    {"d", true},
                                    {"e", nullptr},
                                    {"f", {{"g", 1}}},
                                    {"h", -7}}}),
              true);
    // Array elements are named by their index, here 0 to 2, and a bare value such as the 3 below
    // gets the empty name.
    EXPECT_EQ(call("sendMessage", {"Y", {7, "t", 0.5}}), true);
    EXPECT_EQ(call("sendMessage", {"Z", 3}), true);
    EXPECT_EQ(call("sendMessage", {"N", nullptr}), true);
    ASSERT_EQ(peer->messages.size(), 4u);

    IMessage& x = *peer->messages[0];
    EXPECT_STREQ(x.getMessageID(), "X");
    int64 integer = 0;
    double real = 0;
    TChar text[16] = {};
    EXPECT_EQ(attributes(x)->getInt("a", integer), kResultOk);
    EXPECT_EQ(integer, 1);
    EXPECT_EQ(attributes(x)->getFloat("b", real), kResultOk);
    EXPECT_EQ(real, 2.5);
    // The size is given in bytes: 16 characters of two bytes each make 32.
    EXPECT_EQ(attributes(x)->getString("c", text, sizeof(text)), kResultOk);
    EXPECT_EQ(VST3::StringConvert::convert(text), "s\xC3\xA9");
    EXPECT_EQ(attributes(x)->getInt("d", integer), kResultOk);
    EXPECT_EQ(integer, 1);
    EXPECT_EQ(attributes(x)->getInt("h", integer), kResultOk);
    EXPECT_EQ(integer, -7);
    EXPECT_NE(attributes(x)->getInt("e", integer), kResultOk);
    EXPECT_NE(attributes(x)->getInt("f", integer), kResultOk);
    EXPECT_NE(attributes(x)->getInt("g", integer), kResultOk);

    IMessage& y = *peer->messages[1];
    EXPECT_EQ(attributes(y)->getInt("0", integer), kResultOk);
    EXPECT_EQ(integer, 7);
    EXPECT_EQ(attributes(y)->getString("1", text, sizeof(text)), kResultOk);
    EXPECT_EQ(VST3::StringConvert::convert(text), "t");
    EXPECT_EQ(attributes(y)->getFloat("2", real), kResultOk);
    EXPECT_EQ(real, 0.5);
    EXPECT_EQ(attributes(*peer->messages[2])->getInt("", integer), kResultOk);
    EXPECT_EQ(integer, 3);
    // Null attributes still send a message, known by its id alone.
    EXPECT_STREQ(peer->messages[3]->getMessageID(), "N");
}

TEST_F(ParameterBindingsTest, SendMessageRefusesTheIdsThePlugInAndTheSdkSendThemselves)
{
    // The second argument lists the ids the plug-in keeps for itself; the DataExchange ids below
    // are refused without being listed.
    ParameterBindings guarded{controller, {"Own.Message"}};
    FakeWebview page;
    guarded.Bind(&page);
    // The string keeps the zero byte and the tail, but read as a C string it ends after
    // Own.Message. Comparing the full length alone would let it through under the plug-in's own
    // id.
    const std::string ownWithTail = std::string("Own.Message") + '\0' + "tail";
    for (const std::string& id :
         {std::string("Own.Message"), ownWithTail, std::string("DataExchange"),
          std::string("DataExchangeQueueOpened"), std::string("DataExchangeQueueClosed")})
    {
        SCOPED_TRACE(id);
        EXPECT_TRUE(
            call("sendMessage", {id, {{"id", kThresholdPosId}}}, page).contains("rejected"));
    }
    EXPECT_TRUE(peer->messages.empty());

    // Matching is exact and case-sensitive: a longer id that merely starts like a refused one goes
    // through.
    for (const char* id : {"own.message", "Own.Message2", "DataExchange.Other"})
        EXPECT_EQ(call("sendMessage", {id, nullptr}, page), true) << id;
    ASSERT_EQ(peer->messages.size(), 3u);
    EXPECT_STREQ(peer->messages[1]->getMessageID(), "Own.Message2");
    guarded.Detach(&page);
}

TEST(ParameterBindingsWithoutHostTest, SendMessageWithoutAHostMessageStillAnswersTrue)
{
    IPtr<KorvaneQVController> controller = owned(new KorvaneQVController);
    // A null host leaves the controller nothing to make a message from.
    ASSERT_EQ(controller->initialize(nullptr), kResultOk);
    ParameterBindings bindings{controller};
    FakeWebview page;
    bindings.Bind(&page);

    page.call(3, "sendMessage", {"X", {{"a", 1}}});

    // The page's promise is settled all the same, under the request's own number 3.
    EXPECT_EQ(page.scripts, std::vector<std::string>{"window._rpc[3].resolve(true); delete "
                                                     "window._rpc[3]"});
    bindings.Detach(&page);
    controller->terminate();
}

} // namespace
