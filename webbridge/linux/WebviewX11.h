#pragma once

#include "webbridge/FileChooserHost.h"
#include "webbridge/Webview.h"
#include "webbridge/linux/HelperChannel.h"

#include "pluginterfaces/gui/iplugview.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace webbridge
{

class RunLoopTicker;
class XEmbedContainer;

// Where the helper program and the page's files are.
struct HelperPaths
{
    std::string program;
    std::string contentRoot; // ends with "/"
};

// The Linux web view: a container window inside the host's window, into which a helper process
// of this project (GTK 3 and WebKitGTK, see helper/) embeds the page. Page messages, scripts
// and commands travel over one socket, served from the host's run loop. A helper that dies is
// started again (a bounded number of times each time the editor is shown) and gets the init
// scripts and the page again; after the last, the container says that the page cannot be shown,
// until the host shows the editor again. The web page's own process crashing is handled inside
// the helper. The page is hidden, and stops drawing, while the host hides the editor. UI thread
// only.
class WebviewX11 final : public Webview, public FileChooserHost
{
public:
    // Restarts of a helper that died, each time the host shows the editor.
    static constexpr int kMaxHelperRestarts = 3;
    // How long a helper told to quit may take before it is killed.
    static constexpr std::chrono::milliseconds kQuitGrace{500};

    WebviewX11(bool debug, Steinberg::Linux::IRunLoop* runLoop, unsigned long parent,
               HelperPaths paths, std::function<void(Webview*)> onCreated);
    ~WebviewX11() override;

    // Creates the container (at once, so the host finds it and its XEmbed info on return),
    // starts the helper and joins the run loop. False when any of them fails.
    bool Embed();

    void SetTitle(const std::string& title) override;
    void SetViewSize(int width, int height, SizeHint hint) override;
    std::string GetContentRoot() override;
    void Navigate(const std::string& url) override;
    void EvalJS(const std::string& script, std::function<void(const json&)> done) override;
    void AddInitScript(const std::string& script) override;
    void* GetNativeWindow() override;
    void Terminate() override;
    void SetVisible(bool visible) override;
    // The page is zoomed by the scale, so its layout stays at the editor's logical size.
    void SetContentScaleFactor(double scale) override;
    void Dispatch(std::function<void()> work) override;

    // The helper shows the desktop's file dialog, transient for the page. A dialog whose helper
    // dies, or a web view destroyed first, never answers.
    bool ShowFileChooser(const FileChooserRequest& request,
                         std::function<void(std::vector<std::string> paths)> done) override;

private:
    void poll();
    void onFrame(const HelperFrame& frame);
    void handleFrame(const HelperFrame& frame);
    void onReady(const std::string& payload);
    void answerChooser(const std::string& payload);
    void sendScale();
    bool launchHelper();
    void helperEnded();
    // No helper runs any more; the container says so.
    void giveUp();
    // The host has shown or hidden the container (or a window of its own above it).
    void setShown(bool now);
    // Tells the helper whether its page can be seen, when that has changed.
    void updatePageVisibility();
    // Tells the helper to quit, waits for it (or kills it) and stops listening to it.
    void endForGood();

    const bool debug;
    Steinberg::Linux::IRunLoop* const runLoop;
    const unsigned long parent;
    const HelperPaths paths;
    std::function<void(Webview*)> onCreated;

    std::unique_ptr<XEmbedContainer> container;
    HelperChannel channel;
    std::unique_ptr<RunLoopTicker> ticker;
    pid_t helperPid = -1;
    int restarts = 0;
    bool ready = false;   // the current helper has shown its plug
    bool created = false; // onCreated has run
    bool terminated = false;
    bool polling = false;
    bool gaveUp = false;     // no more restarts until the editor is shown again
    bool visible = true;     // as the view wants it
    bool shown = true;       // the host shows the container
    bool pageVisible = true; // as the current helper shows its page
    double scale = 1.0;
    // What a restarted helper gets again, in order.
    std::vector<std::string> initScripts;
    std::string pageUrl;
    uint32_t nextCallId = 1;
    std::map<uint32_t, std::function<void(const json&)>> pendingScripts;
    std::map<uint32_t, std::function<void(std::vector<std::string>)>> pendingChoosers;
};

} // namespace webbridge
