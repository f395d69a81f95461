/*
 * Keeps a helper process and its embedded page in step with what the host and the editor ask for.
 * CreateWebview works out the paths, and Embed makes the container, starts the helper and hands
 * poll to the run loop. From then on poll takes in X events, the helper's frames and its death,
 * while the public calls send frames the other way. The flags ready, created and terminated decide
 * whether such a call is sent, kept for later or dropped. Call ids pair answers with their
 * callbacks, and pageUrl and initScripts outlive a helper so that the next one can be given them.
 */
#include "webbridge/linux/WebviewX11.h"

#include "webbridge/CreateWebview.h"
#include "webbridge/linux/HelperProcess.h"
#include "webbridge/linux/ModuleFolder.h"
#include "webbridge/linux/PageAddress.h"
#include "webbridge/linux/RunLoopTicker.h"
#include "webbridge/linux/XEmbedContainer.h"

#include "base/source/fobject.h"
#include "pluginterfaces/base/funknown.h"

#include <charconv>
#include <unistd.h>

extern char** environ;

namespace webbridge
{
namespace
{

constexpr const char* kHelperProgram = "korvaneqv-webview";
constexpr const char* kResourcesFolder = "Resources";
constexpr const char* kCannotShowPage =
    "The editor page cannot be shown: its helper program keeps stopping.\n"
    "Close the editor and open it again to try once more.";

// Reads the lowest byte first, whatever the machine's own byte order. Bytes 01 02 00 00 give 1 + 2
// * 256 = 513; missing bytes count as zero, and those after the fourth are ignored.
uint32_t readUint32(const std::string& bytes)
{
    uint32_t value = 0;
    for (std::size_t i = 0; i < 4 && i < bytes.size(); ++i)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return value;
}

} // namespace

WebviewX11::WebviewX11(bool debugMode, Steinberg::Linux::IRunLoop* loop, unsigned long parentWindow,
                       HelperPaths helperPaths, std::function<void(Webview*)> whenCreated)
    : debug(debugMode), runLoop(loop), parent(parentWindow), paths(std::move(helperPaths)),
      onCreated(std::move(whenCreated))
{
}

WebviewX11::~WebviewX11()
{
    Terminate();
    // Terminate leaves the ticker in place when it is called from inside poll, so it is dropped
    // here at the latest.
    ticker.reset();
}

bool WebviewX11::Embed()
{
    if (access(paths.program.c_str(), X_OK) != 0)
        return false; // a bundle without its helper shows no page
    // A size of 0 x 0 makes the container take the parent window's present size.
    container = XEmbedContainer::create(parent, 0, 0);
    if (!container || !launchHelper())
        return false;
    // Comes after launchHelper, which gives the channel the socket whose descriptor is registered
    // here.
    ticker = std::make_unique<RunLoopTicker>(runLoop, channel.fd(), [this] { poll(); });
    return ticker->isRegistered();
}

// Serves the first start and each restart. Success only means that the process runs: ready stays
// false until its Ready frame arrives.
bool WebviewX11::launchHelper()
{
    const std::vector<std::string> arguments = {
        paths.program,
        "--socket",
        "3",
        "--parent",
        std::to_string(getpid()),
        "--container",
        std::to_string(container->window()),
        "--folder",
        paths.contentRoot,
        "--inspector",
        debug ? "1" : "0",
    };
    const StartedHelper helper = startHelper(paths.program, arguments, helperEnvironment(environ));
    if (helper.pid < 0)
        return false;
    helperPid = helper.pid;
    channel.replaceSocket(helper.socket);
    return true;
}

void WebviewX11::poll()
{
    // A page callback may run the host's loop and so get back here; the inner call must not read
    // frames while the outer one is still handling its own.
    if (terminated || polling)
        return;
    // Cleared however this call ends, a throwing page callback included.
    struct PollingScope
    {
        bool& flag;
        ~PollingScope() { flag = false; }
    } scope{polling};
    polling = true;
    container->processEvents();
    // endForGood sets helperPid to -1, so this happens once, and the check at the end of poll does
    // not take the closed helper for one that died.
    if (container->wasDestroyed() && helperPid > 0)
        endForGood();
    if (container->takeViewabilityChange())
        setShown(container->isViewable());
    // ready is tested first so that a focus request arriving before the plug is not taken; it
    // waits in the container until a helper can act on it.
    if (ready && container->takeFocusRequest())
        channel.send(HelperFrameKind::Focus, {});
    bool open =
        channel.isOpen() && channel.receive([this](const HelperFrame& frame) { onFrame(frame); });
    // A frame's callback may have called Terminate, which resets the container, so terminated is
    // checked again before going on.
    if (!terminated && open)
        open = channel.flush();
    if (!terminated && !open && helperPid > 0)
        helperEnded();
}

void WebviewX11::onFrame(const HelperFrame& frame)
{
    // A callback that throws loses its own frame only; the frames after it still arrive.
    try
    {
        handleFrame(frame);
    }
    catch (...)
    {
    }
}

void WebviewX11::handleFrame(const HelperFrame& frame)
{
    // One receive can deliver several frames, and an earlier one may have ended the view.
    if (terminated)
        return;
    switch (frame.kind)
    {
    case HelperFrameKind::Ready:
        onReady(frame.payload);
        break;
    case HelperFrameKind::PageMessage:
        OnBrowserMessage(frame.payload);
        break;
    case HelperFrameKind::EvalResult:
        if (const auto call = splitCallId(frame.payload))
        {
            const auto pending = pendingScripts.find(call->first);
            if (pending == pendingScripts.end())
                break;
            // Moved out and erased before the call, because done may itself call EvalJS or
            // Terminate and change the map.
            const auto done = std::move(pending->second);
            pendingScripts.erase(pending);
            // A failed script has no value: its done is dropped uncalled, as under WebView2.
            const json value = json::parse(call->second, nullptr, false);
            if (!value.is_discarded())
                done(value);
        }
        break;
    case HelperFrameKind::FilesChosen:
        answerChooser(frame.payload);
        break;
    default:
        break; // the module's own kinds never come from the helper
    }
}

void WebviewX11::onReady(const std::string& payload)
{
    // The plug takes the container's size, which the host may have set itself.
    container->setPlug(readUint32(payload));
    ready = true;
    pageVisible = true; // a new helper shows its page
    // Needs ready and pageVisible set as above: it then sends a frame only if the page should be
    // hidden.
    updatePageVisibility();
    if (scale != 1.0)
        sendScale();
    if (!created)
    {
        // Set before the callback, since Navigate and AddInitScript do nothing until created is
        // true.
        created = true;
        if (onCreated)
            onCreated(this);
        // What onCreated added or navigated to has been sent directly, as ready is already true.
        // Going on to the replay below would send it twice.
        return;
    }
    for (const auto& script : initScripts)
        channel.send(HelperFrameKind::AddInitScript, script);
    if (!pageUrl.empty())
        channel.send(HelperFrameKind::Navigate, pageUrl);
}

void WebviewX11::endForGood()
{
    ready = false;
    pendingScripts.clear();
    if (channel.isOpen())
    {
        channel.send(HelperFrameKind::Quit, {});
        // Flushed at once, because the channel is silenced next and no later poll would send the
        // frame.
        channel.flush();
    }
    channel.silence();
    endHelper(helperPid, kQuitGrace);
    helperPid = -1;
}

void WebviewX11::helperEnded()
{
    ready = false;
    pendingScripts.clear(); // their scripts died with the helper: done is never called
    pendingChoosers.clear();
    container->setPlug(0);
    endHelper(helperPid, kQuitGrace);
    helperPid = -1;
    // Not into a window the host has destroyed: the helper would only die again.
    if (!container->exists())
    {
        channel.silence();
        return;
    }
    // With a limit of 3, the first three deaths each start a new helper and the fourth gives up. A
    // launch that fails gives up at once, even with restarts left.
    if (restarts < kMaxHelperRestarts)
    {
        ++restarts;
        if (launchHelper())
            return;
    }
    giveUp();
}

void WebviewX11::giveUp()
{
    gaveUp = true;
    channel.silence();
    container->showMessage(kCannotShowPage);
}

void WebviewX11::setShown(bool now)
{
    if (now == shown)
        return;
    shown = now;
    // The user opened the editor again: the helper may restart as often as at first.
    if (shown)
    {
        restarts = 0;
        if (gaveUp && container->exists())
        {
            gaveUp = false;
            // The text is emptied before the launch so that an Expose no longer draws it; if the
            // launch fails, giveUp puts it back and the next showing tries again.
            container->showMessage({});
            if (!launchHelper())
                giveUp();
        }
    }
    updatePageVisibility();
}

// The page shows only if both the view and the host want it. While no helper is ready nothing is
// recorded, and onReady calls this again to catch up.
void WebviewX11::updatePageVisibility()
{
    const bool wanted = visible && shown;
    if (!ready || terminated || wanted == pageVisible)
        return;
    pageVisible = wanted;
    // Built by count and character, since a string made from the literal "\0" would be empty
    // instead of one zero byte.
    channel.send(HelperFrameKind::SetVisible, std::string(1, wanted ? '\1' : '\0'));
}

void WebviewX11::SetTitle(const std::string&)
{
    // The host owns the window and its title; the page lives in a child window without one.
}

void WebviewX11::SetViewSize(int newWidth, int newHeight, SizeHint hint)
{
    // Minimum and maximum sizes are the host's to enforce on its own window.
    if (hint != SizeHint::None && hint != SizeHint::Fixed)
        return;
    if (newWidth <= 0 || newHeight <= 0)
        return;
    if (container && !terminated)
        container->resize(newWidth, newHeight);
}

std::string WebviewX11::GetContentRoot()
{
    return paths.contentRoot;
}

void WebviewX11::Navigate(const std::string& url)
{
    if (!created || terminated)
        return;
    // A path, as the content root gives it, becomes a proper file URL.
    pageUrl = !url.empty() && url.front() == '/' ? fileUrlFromPath(url) : url;
    // While a helper is being restarted the address is only stored, and onReady sends it.
    if (ready)
        channel.send(HelperFrameKind::Navigate, pageUrl);
}

// A script given while no helper is ready is dropped, not queued, and its done is never called.
void WebviewX11::EvalJS(const std::string& script, std::function<void(const json&)> done)
{
    if (!ready || terminated)
        return;
    // Id 0 marks a script whose result nobody waits for. The counter therefore skips 0 when it
    // wraps: after 4294967295 comes 1.
    const uint32_t callId = done ? nextCallId++ : 0;
    if (nextCallId == 0)
        nextCallId = 1;
    if (callId != 0)
        pendingScripts.emplace(callId, std::move(done));
    channel.send(HelperFrameKind::EvalScript, withCallId(callId, script));
}

void WebviewX11::AddInitScript(const std::string& script)
{
    if (!created || terminated)
        return;
    // Kept even when sent at once, because a restarted helper knows none of the earlier scripts.
    initScripts.push_back(script);
    if (ready)
        channel.send(HelperFrameKind::AddInitScript, script);
}

// Null before Embed has made the container and again after Terminate.
void* WebviewX11::GetNativeWindow()
{
    return container ? reinterpret_cast<void*>(container->window()) : nullptr;
}

void WebviewX11::Terminate()
{
    if (terminated)
        return;
    terminated = true;
    // Inside one of the loop's callbacks the registrations must stay; the destructor drops them.
    if (!polling)
        ticker.reset();
    // The helper is ended before the container goes, so its plug's parent window is not destroyed
    // while it still runs.
    endForGood();
    container.reset();
}

void WebviewX11::SetVisible(bool show)
{
    visible = show;
    updatePageVisibility();
}

void WebviewX11::SetContentScaleFactor(double newScale)
{
    // Written as a negation so that NaN is refused along with zero and negative scales.
    if (!(newScale > 0.0))
        return;
    scale = newScale;
    if (ready && !terminated)
        sendScale();
}

void WebviewX11::sendScale()
{
    char text[32];
    // to_chars ignores the locale, which the host may have set: 1.5 is written "1.5", never "1,5".
    const auto [end, error] = std::to_chars(text, text + sizeof text, scale);
    if (error == std::errc{})
        channel.send(HelperFrameKind::SetScale,
                     std::string_view(text, static_cast<size_t>(end - text)));
}

// The work has finished by the time this returns; nothing is queued.
void WebviewX11::Dispatch(std::function<void()> work)
{
    // Everything runs on the UI thread already, as on Windows.
    work();
}

std::unique_ptr<Webview> CreateWebview(bool debug, void* plugFrame, void* parent,
                                       std::function<void(Webview*)> onCreated)
{
    auto* frame = static_cast<Steinberg::IPlugFrame*>(plugFrame);
    if (!frame || !parent)
        return nullptr;
    Steinberg::FUnknownPtr<Steinberg::Linux::IRunLoop> runLoop(frame);
    const std::filesystem::path folder = moduleFolder();
    if (!runLoop || folder.empty())
        return nullptr;
    // For a module folder /a/b, the helper is looked for in /a/b itself and the content root is
    // /a/Resources/, with the closing slash that HelperPaths promises.
    HelperPaths paths{(folder / kHelperProgram).string(),
                      (folder.parent_path() / kResourcesFolder).string() + "/"};
    auto webview =
        std::make_unique<WebviewX11>(debug, runLoop, reinterpret_cast<unsigned long>(parent),
                                     std::move(paths), std::move(onCreated));
    if (!webview->Embed())
        return nullptr;
    return webview;
}

// False means that done was not kept and will not be called. True only means that the request was
// sent; the answer comes later, through poll and answerChooser.
bool WebviewX11::ShowFileChooser(const FileChooserRequest& request,
                                 std::function<void(std::vector<std::string> paths)> done)
{
    if (terminated || !ready)
        return false;
    // Each file type becomes a two-element array, the label first and then its patterns, which
    // keeps the order the caller gave.
    json types = json::array();
    for (const auto& [label, patterns] : request.fileTypes)
        types.push_back({label, patterns});
    const json wanted = {{"title", request.title},
                         {"folders", request.folders},
                         {"multiple", request.multiple},
                         {"types", std::move(types)}};
    // Ids come from the same counter as those of scripts, but the two kinds of answer arrive in
    // different frames and are looked up in separate maps.
    const uint32_t callId = nextCallId++;
    pendingChoosers[callId] = std::move(done);
    channel.send(HelperFrameKind::ChooseFiles, withCallId(callId, wanted.dump()));
    return true;
}

void WebviewX11::answerChooser(const std::string& payload)
{
    const auto call = splitCallId(payload);
    if (!call)
        return;
    const auto pending = pendingChoosers.find(call->first);
    if (pending == pendingChoosers.end())
        return;
    // Taken out of the map first, so that done can open another chooser.
    const auto done = std::move(pending->second);
    pendingChoosers.erase(pending);
    std::vector<std::string> chosen;
    const json list = json::parse(call->second, nullptr, false);
    if (list.is_array())
        for (const json& path : list)
            if (path.is_string())
                chosen.push_back(path.get<std::string>());
    // Unlike a failed script, an answer that is not a JSON array still calls done, with an empty
    // list. Entries that are not strings are skipped: ["/a", 5] gives just "/a".
    done(std::move(chosen));
}

} // namespace webbridge
