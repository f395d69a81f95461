/*
 * Lets the page in a web view read, change and watch the parameters of a VST 3 edit controller.
 * Page calls arrive as JSON arrays, are checked and converted, and go to the controller; a wrong
 * argument is reported by throwing. In the other direction, a changed subscribed parameter reaches
 * a shared proxy: on the UI thread it is sent to the attached web views at once, on another thread
 * its id is queued for a timer or the next page call. Web view pointers are not owned, so a view
 * has to be detached before it is destroyed, and the bindings must outlive the handlers they hand
 * out.
 */
#include "webbridge/ParameterBindings.h"

#include "webbridge/PageScripts.h"

#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstunits.h"
#include "public.sdk/source/vst/utility/stringconvert.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace webbridge
{

using namespace Steinberg;
using namespace Steinberg::Vst;

// Forwards the SDK's change notifications of the subscribed parameters to the bindings.
class ParameterDependenciesProxy : public FObject
{
public:
    explicit ParameterDependenciesProxy(ParameterBindings& owner) : bindings(owner) {}

    // Any thread: the SDK notifies on the thread that changed the value.
    void PLUGIN_API update(FUnknown* changed, int32 message) override
    {
        if (message != IDependent::kChanged)
            return;
        if (auto* parameter = FCast<Parameter>(changed))
            bindings.parameterChanged(parameter);
    }

private:
    ParameterBindings& bindings;
};

namespace
{

// About 60 rounds a second; bounds how long a change made on another thread normally waits.
constexpr uint32 kPushIntervalMs = 16;
// The messages of the SDK's data-exchange fallback (dataexchange.cpp), for hosts without the
// data-exchange interface.
constexpr const char* kDataExchangeMessageIds[] = {"DataExchange", "DataExchangeQueueOpened",
                                                   "DataExchangeQueueClosed"};
constexpr size_t kUnitsLength = 128;
constexpr size_t kTitleLength = 128;

// The result refers into args and lives no longer than it. Positions in the error text count from
// 1, so a missing index 1 reads as "argument 2 is missing".
const json& argument(const json& args, size_t index)
{
    if (!args.is_array())
        throw std::invalid_argument("the arguments are not an array");
    if (index >= args.size())
        throw std::invalid_argument("argument " + std::to_string(index + 1) + " is missing");
    return args[index];
}

// A number truncated toward zero, or a boolean, within [low, high]; anything else is a wrong
// argument, checked before any conversion.
int64_t wholeNumber(const json& value, int64_t low, int64_t high, const char* what)
{
    const auto wrong = [what] { return std::invalid_argument(std::string("not a valid ") + what); };
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    // The library also counts unsigned values as integers, so they are handled first; read as
    // int64_t, 2^63 and above would turn negative. low is not tested here because the callers pass
    // zero or less.
    if (value.is_number_unsigned())
    {
        const auto number = value.get<uint64_t>();
        if (number > static_cast<uint64_t>(high))
            throw wrong();
        return static_cast<int64_t>(number);
    }
    if (value.is_number_integer())
    {
        const auto number = value.get<int64_t>();
        if (number < low || number > high)
            throw wrong();
        return number;
    }
    if (value.is_number_float())
    {
        // For a parameter id, -0.5 becomes 0 and 4294967295.9 becomes 4294967295, both accepted,
        // while 4294967296 is refused. The range test comes before the cast, which is undefined
        // for a double that int64_t cannot hold.
        const double number = std::trunc(value.get<double>());
        if (!std::isfinite(number) || number < static_cast<double>(low) ||
            number > static_cast<double>(high))
            throw wrong();
        return static_cast<int64_t>(number);
    }
    throw wrong();
}

ParamID parameterId(const json& value)
{
    return static_cast<ParamID>(
        wholeNumber(value, 0, std::numeric_limits<uint32_t>::max(), "parameter id"));
}

UnitID unitId(const json& value)
{
    return static_cast<UnitID>(wholeNumber(value, std::numeric_limits<int32_t>::min(),
                                           std::numeric_limits<int32_t>::max(), "unit id"));
}

// A normalized value: a finite number, clamped to [0, 1].
ParamValue normalizedValue(const json& value)
{
    // Booleans are refused here, unlike in wholeNumber.
    if (!value.is_number())
        throw std::invalid_argument("a value must be a number");
    const double number = value.get<double>();
    if (!std::isfinite(number))
        throw std::invalid_argument("a value must be finite");
    return std::clamp(number, 0.0, 1.0);
}

// The search stops at capacity, so a text that fills its array without a closing zero is not read
// past the end.
std::string utf8(const TChar* text, size_t capacity)
{
    const auto* end = std::find(text, text + capacity, TChar(0));
    return VST3::StringConvert::convert(std::u16string(text, end));
}

bool succeeded(tresult result)
{
    return result == kResultOk;
}

// The members of an object by name, the elements of an array by index, null not at all, any
// other value once under the empty key.
template <typename Visit>
void forEachAttribute(const json& attributes, Visit visit)
{
    // The object {"gain": 1} visits "gain", the array [5, 6] visits "0" and "1", and a bare 7
    // visits the empty key.
    if (attributes.is_null())
        return;
    if (attributes.is_object())
    {
        for (const auto& [key, value] : attributes.items())
            visit(key, value);
        return;
    }
    if (attributes.is_array())
    {
        for (size_t index = 0; index < attributes.size(); ++index)
            visit(std::to_string(index), attributes[index]);
        return;
    }
    visit(std::string(), attributes);
}

// The number 1 is stored with setInt and 1.0 with setFloat, so the receiver has to read the
// matching type. Null, nested objects and nested arrays match no branch and are left out.
void setAttribute(IAttributeList& list, const std::string& key, const json& value)
{
    const char* id = key.c_str();
    if (value.is_number_float())
        list.setFloat(id, value.get<double>());
    else if (value.is_number_unsigned())
        list.setInt(id, static_cast<int64>(value.get<uint64_t>()));
    else if (value.is_number_integer())
        list.setInt(id, value.get<int64_t>());
    else if (value.is_boolean())
        list.setInt(id, value.get<bool>() ? 1 : 0);
    else if (value.is_string())
    {
        std::u16string text = VST3::StringConvert::convert(value.get<std::string>());
        list.setString(id, VST3::toTChar(text.c_str()));
    }
    else if (value.is_binary())
    {
        const auto& bytes = value.get_binary();
        list.setBinary(id, bytes.data(), static_cast<uint32>(bytes.size()));
    }
}

} // namespace

// Builds the one shape used for both replies and pushes, from the parameter's present state.
// parameter must not be null; callers test it first.
json ParameterToJson(Parameter* parameter)
{
    const ParameterInfo& info = parameter->getInfo();
    json units = json::array();
    // All 128 code units go out as numbers, those after the text included, whereas the titles
    // become strings.
    for (size_t index = 0; index < kUnitsLength; ++index)
        units.push_back(static_cast<uint16_t>(info.units[index]));
    json object = {
        {"info",
         {
             {"defaultNormalizedValue", info.defaultNormalizedValue},
             {"flags", info.flags},
             {"id", info.id},
             {"shortTitle", utf8(info.shortTitle, kTitleLength)},
             {"stepCount", info.stepCount},
             {"title", utf8(info.title, kTitleLength)},
             {"units", std::move(units)},
         }},
        {"normalized", parameter->getNormalized()},
        {"precision", parameter->getPrecision()},
        {"unitID", parameter->getUnitID()},
    };
    // The argument true also accepts classes derived from RangeParameter, for which the
    // static_cast is equally valid.
    auto* range = parameter->isTypeOf(RangeParameter::getFClassID(), true)
                      ? static_cast<RangeParameter*>(parameter)
                      : nullptr;
    object["isRangeParameter"] = range != nullptr;
    if (range)
    {
        object["min"] = range->getMin();
        object["max"] = range->getMax();
    }
    return object;
}

// The thread checker remembers the thread that creates it, so the bindings must be constructed on
// the UI thread; otherwise parameterChanged would queue UI changes and push from the wrong thread.
ParameterBindings::ParameterBindings(EditController* editController,
                                     std::vector<std::string> internalMessageIds)
    : threadChecker(ThreadChecker::create()), controller(editController),
      refusedMessageIds(std::move(internalMessageIds))
{
    refusedMessageIds.insert(refusedMessageIds.end(), std::begin(kDataExchangeMessageIds),
                             std::end(kDataExchangeMessageIds));
    const std::pair<const char*, Method> table[] = {
        {"getParameterObject", &ParameterBindings::getParameterObject},
        {"getParameterObjects", &ParameterBindings::getParameterObjects},
        {"subscribeParameter", &ParameterBindings::subscribeParameter},
        {"setParamNormalized", &ParameterBindings::setParamNormalized},
        {"normalizedParamToPlain", &ParameterBindings::normalizedParamToPlain},
        {"getParamNormalized", &ParameterBindings::getParamNormalized},
        {"beginEdit", &ParameterBindings::beginEdit},
        {"performEdit", &ParameterBindings::performEdit},
        {"endEdit", &ParameterBindings::endEdit},
        {"getParameterCount", &ParameterBindings::getParameterCount},
        {"getSelectedUnit", &ParameterBindings::getSelectedUnit},
        {"selectUnit", &ParameterBindings::selectUnit},
        {"sendMessage", &ParameterBindings::sendMessage},
    };
    for (const auto& [name, method] : table)
    {
        // method gets a capture of its own because C++17 does not let a lambda capture a
        // structured binding directly.
        functions.emplace_back(
            name,
            [this, method = method](Webview* webview, int, const std::string&, const json& args)
            {
                threadChecker->test();
                // Queued changes are handed to the page before the call runs, so they do not trail
                // behind a change it makes.
                SendPendingPushes();
                return (this->*method)(webview, args);
            });
    }
}

ParameterBindings::~ParameterBindings()
{
    // The timer goes first so that no further round starts; then the parameters drop the proxy,
    // whose reference to this object would otherwise dangle.
    stopPushTimer();
    UnsubscribeAll();
}

void ParameterBindings::Bind(Webview* webview)
{
    for (const auto& [name, function] : functions)
        webview->BindFunction(name, function);
    // One proxy serves all web views and stays for later ones; subscribeParameter relies on it
    // being there.
    if (!proxy)
        proxy = owned(new ParameterDependenciesProxy(*this));
    if (std::find(webviews.begin(), webviews.end(), webview) == webviews.end())
        webviews.push_back(webview);
    if (!pushTimer)
    {
        // The timer keeps a plain pointer to the callback, so a member owns it. If no timer can be
        // made, queued changes go out with the next page call or UI-thread change.
        pushTimerCallback =
            std::make_unique<TimerCallback>([this](Timer*) { SendPendingPushes(); });
        pushTimer = owned(Timer::create(pushTimerCallback.get(), kPushIntervalMs));
    }
}

// Ends the edits this page left open, so the host is not left waiting for an end that cannot come.
// After two accepted beginEdit calls and one endEdit for an id, its count is 1 and endEdit is
// called once here.
void ParameterBindings::DetachWebview(Webview* webview)
{
    webviews.erase(std::remove(webviews.begin(), webviews.end(), webview), webviews.end());
    if (webviews.empty())
        stopPushTimer();
    const auto edits = openEdits.find(webview);
    if (edits == openEdits.end())
        return;
    // Moved out and erased before the controller is called, so a nested call that changes
    // openEdits cannot disturb the loop.
    const std::map<ParamID, int> unfinished = std::move(edits->second);
    openEdits.erase(edits);
    for (const auto& [id, count] : unfinished)
    {
        for (int edit = 0; edit < count; ++edit)
            controller->endEdit(id);
    }
}

void ParameterBindings::UnsubscribeAll()
{
    if (proxy && controller)
    {
        for (const ParamID id : subscribed)
        {
            if (Parameter* parameter = controller->getParameterObject(id))
                parameter->removeDependent(proxy);
        }
    }
    subscribed.clear();
}

// The queue is swapped out under the lock and sent after it, so a thread changing parameters waits
// for no more than the swap. Ten queued changes of one id leave one entry and cause one push,
// which reads the value current at that moment.
void ParameterBindings::SendPendingPushes()
{
    std::set<ParamID> ids;
    {
        const std::lock_guard lock(pendingMutex);
        ids.swap(pending);
    }
    for (const ParamID id : ids)
    {
        if (Parameter* parameter = controller->getParameterObject(id))
            push(parameter);
    }
}

void ParameterBindings::parameterChanged(Parameter* parameter)
{
    // Off the UI thread the web views are not touched; the id is enough, because push reads the
    // value later.
    if (!threadChecker->test())
    {
        const std::lock_guard lock(pendingMutex);
        pending.insert(parameter->getInfo().id);
        return;
    }
    SendPendingPushes();
    push(parameter);
}

void ParameterBindings::push(Parameter* parameter)
{
    if (webviews.empty())
        return;
    std::string script;
    try
    {
        script = parameterPushScript(serialiseForPage(ParameterToJson(parameter)));
    }
    catch (const std::exception&)
    {
        return; // a title that cannot be sent; the page reads the value on its next call
    }
    for (Webview* webview : webviews)
        webview->EvalJS(script, [](const json&) {});
}

void ParameterBindings::stopPushTimer()
{
    if (pushTimer)
        pushTimer->stop();
    // The timer is released before the callback it points to.
    pushTimer = nullptr;
    pushTimerCallback.reset();
}

json ParameterBindings::getParameterObject(Webview*, const json& args)
{
    Parameter* parameter = controller->getParameterObject(parameterId(argument(args, 0)));
    return parameter ? ParameterToJson(parameter) : json();
}

// An element's place in the result is its parameter id: for known ids 2 and 5 the array has six
// elements, with null at 0, 1, 3 and 4. Unknown ids add nothing, and when none is known the result
// is null, not an empty array.
json ParameterBindings::getParameterObjects(Webview*, const json& args)
{
    const json& ids = argument(args, 0);
    std::vector<ParamID> list;
    if (ids.is_array() || ids.is_object())
    {
        for (const json& element : ids)
            list.push_back(parameterId(element));
    }
    else if (!ids.is_null())
        list.push_back(parameterId(ids));

    json result;
    for (const ParamID id : list)
    {
        Parameter* parameter = controller->getParameterObject(id);
        if (!parameter)
            continue;
        if (result.is_null())
            result = json::array();
        while (result.size() <= id)
            result.push_back(nullptr);
        result[id] = ParameterToJson(parameter);
    }
    return result;
}

// Subscriptions are shared: one page's call makes pushes go to all attached web views, until
// UnsubscribeAll. An unknown id answers null instead of true.
json ParameterBindings::subscribeParameter(Webview*, const json& args)
{
    const ParamID id = parameterId(argument(args, 0));
    Parameter* parameter = controller->getParameterObject(id);
    if (!parameter)
        return nullptr;
    // The SDK keeps every addDependent, so a second one would double each push.
    if (std::find(subscribed.begin(), subscribed.end(), id) == subscribed.end())
    {
        parameter->addDependent(proxy);
        subscribed.push_back(id);
    }
    return true;
}

// Sets the controller's value without telling the host; an edit the host should record goes
// through beginEdit, performEdit and endEdit.
json ParameterBindings::setParamNormalized(Webview*, const json& args)
{
    const ParamID id = parameterId(argument(args, 0));
    return succeeded(controller->setParamNormalized(id, normalizedValue(argument(args, 1))));
}

json ParameterBindings::normalizedParamToPlain(Webview*, const json& args)
{
    const ParamID id = parameterId(argument(args, 0));
    return controller->normalizedParamToPlain(id, normalizedValue(argument(args, 1)));
}

json ParameterBindings::getParamNormalized(Webview*, const json& args)
{
    return controller->getParamNormalized(parameterId(argument(args, 0)));
}

json ParameterBindings::beginEdit(Webview* webview, const json& args)
{
    const ParamID id = parameterId(argument(args, 0));
    const bool begun = succeeded(controller->beginEdit(id));
    // Counted per web view and only when accepted, because DetachWebview has to end what this page
    // began.
    if (begun)
        ++openEdits[webview][id];
    return begun;
}

json ParameterBindings::performEdit(Webview*, const json& args)
{
    const ParamID id = parameterId(argument(args, 0));
    return succeeded(controller->performEdit(id, normalizedValue(argument(args, 1))));
}

json ParameterBindings::endEdit(Webview* webview, const json& args)
{
    const ParamID id = parameterId(argument(args, 0));
    const auto edits = openEdits.find(webview);
    if (edits != openEdits.end())
    {
        const auto open = edits->second.find(id);
        // An entry goes when its count reaches 0, so stored counts stay positive. The controller
        // gets the call even when no begin was counted.
        if (open != edits->second.end() && --open->second == 0)
            edits->second.erase(open);
    }
    return succeeded(controller->endEdit(id));
}

json ParameterBindings::getParameterCount(Webview*, const json&)
{
    return controller->getParameterCount();
}

json ParameterBindings::getSelectedUnit(Webview*, const json&)
{
    FUnknownPtr<IUnitInfo> units(controller->unknownCast());
    if (!units)
        throw std::runtime_error("the controller has no units");
    return units->getSelectedUnit();
}

json ParameterBindings::selectUnit(Webview*, const json& args)
{
    const UnitID unit = unitId(argument(args, 0));
    FUnknownPtr<IUnitInfo> units(controller->unknownCast());
    if (!units)
        throw std::runtime_error("the controller has no units");
    return units->selectUnit(unit);
}

json ParameterBindings::sendMessage(Webview*, const json& args)
{
    const json& messageId = argument(args, 0);
    if (!messageId.is_string())
        throw std::invalid_argument("a message id must be a string");
    // The id as the processor reads it, up to its first zero byte.
    const std::string_view id = messageId.get_ref<const std::string&>().c_str();
    // An id of "DataExchange", a zero byte and more text is compared as "DataExchange" and
    // refused.
    if (std::find(refusedMessageIds.begin(), refusedMessageIds.end(), id) !=
        refusedMessageIds.end())
        throw std::invalid_argument("the message id is the plug-in's own");
    const json& attributes = argument(args, 1);
    IPtr<IMessage> message = owned(controller->allocateMessage());
    if (!message)
        return true;
    // The view runs up to the string's first zero byte, so data() is zero-terminated as
    // setMessageID needs.
    message->setMessageID(id.data());
    if (IAttributeList* list = message->getAttributes())
    {
        forEachAttribute(attributes, [list](const std::string& key, const json& value)
                         { setAttribute(*list, key, value); });
    }
    controller->sendMessage(message);
    // Says that the call was accepted; the result of sendMessage is not passed on to the page.
    return true;
}

} // namespace webbridge
