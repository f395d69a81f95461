#pragma once

#include "webbridge/linux/HelperChannel.h"
#include "webbridge/linux/helper/FileChooser.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <string>

namespace webbridge
{

// The helper's page: a GtkPlug embedded into the module's container window, holding a WebKit web
// view that posts the page's messages over the channel and runs the module's commands. Only the
// top document, which can only be a file inside the page's folder, reaches the channel.
class PageHost
{
public:
    static constexpr int kMaxReloadsAfterCrash = 3;

    struct Options
    {
        unsigned long container = 0; // X window to embed into
        std::string folder;          // the page's folder: nothing outside it is shown
        bool inspector = false;
    };

    // afterSend runs after every frame the host queues, so the caller can watch for a full socket.
    PageHost(HelperChannel& channel, Options options, std::function<void()> afterSend);
    ~PageHost();
    PageHost(const PageHost&) = delete;
    PageHost& operator=(const PageHost&) = delete;

    // Shows the plug and the web view and tells the module the plug's window id.
    void start();
    // Runs one command of the module.
    void handle(const HelperFrame& frame);

private:
    static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer self);
    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
    static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                       gpointer self);
    static gboolean onButtonPress(GtkWidget*, GdkEventButton* event, gpointer self);
    static void onScriptDone(GObject* source, GAsyncResult* result, gpointer call);

    void addUserScript(const std::string& source);
    void setScale(const std::string& text);
    void evaluate(uint32_t callId, const std::string& script);
    void takeFocus(uint32_t time);
    void send(HelperFrameKind kind, std::string_view payload);

    HelperChannel& channel;
    Options options;
    std::function<void()> afterSend;
    std::string token;
    GtkWidget* plug = nullptr;
    WebKitUserContentManager* contentManager = nullptr;
    WebKitWebView* webView = nullptr;
    int reloadsAfterCrash = 0;
    FileChooser chooser;
};

} // namespace webbridge
