/*
 * Runs a WebKit page inside a GtkPlug embedded in a container window and carries traffic between
 * that page and a HelperChannel. start() must come first: it builds the plug and the web view that
 * the command handlers use, then reports the plug's window id. After that, handle() turns incoming
 * frames into WebKit or GTK calls, while GTK signals bring back page messages, script results and
 * chosen files, which all leave through send(). Two checks guard the page's side: a per-run token
 * marks messages that came through the bridge script, and isPageAddressAllowed limits both
 * navigation and messages to the page's folder.
 */
#include "webbridge/linux/helper/PageHost.h"

#include "webbridge/linux/PageAddress.h"

#include <nlohmann/json.hpp>

#include <gdk/gdkx.h>
#include <gtk/gtkx.h>

#include <X11/Xlib.h>
#include <sys/random.h>

#include <charconv>
#include <cstring>

namespace webbridge
{
namespace
{

constexpr const char* kMessageHandler = "korvaneqv";
constexpr std::size_t kTokenBytes = 16;

// A secret of this run, known to the bridge script of the top document only: a frame that posts
// to the message handler directly does not know it, and its message is dropped.
std::string makeToken()
{
    unsigned char bytes[kTokenBytes] = {};
    std::size_t got = 0;
    while (got < sizeof bytes)
    {
        // getrandom may return fewer bytes than asked, so the loop continues from the first
        // unfilled byte.
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    std::string token;
    constexpr char kHex[] = "0123456789abcdef";
    for (const unsigned char b : bytes)
    {
        // High nibble first, so a byte 0x3f becomes "3f" and the 16 bytes always give 32
        // characters.
        token.push_back(kHex[b >> 4]);
        token.push_back(kHex[b & 0xf]);
    }
    return token;
}

// The same window.external.invoke as under WebView2: a string goes to the module, anything else
// is ignored, as WebView2's string-only message handler does. The handler is taken before any
// page script runs, so the page cannot put itself in between.
std::string bridgeScript(const std::string& token)
{
    // The token goes into a single-quoted script literal without escaping, which works because it
    // holds hex digits only. It lives in the function's closure, where other page scripts cannot
    // read it.
    return std::string("(function(){var h=window.webkit.messageHandlers.") + kMessageHandler +
           ";var p=h.postMessage.bind(h);var t='" + token +
           "';window.external={invoke:function(s){if(typeof s==='string')p(t+s);}};})()";
}

// Carried through WebKit's asynchronous evaluation as its user data. evaluate() allocates it and
// onScriptDone() deletes it; the host is a bare pointer and must still exist when the result
// arrives.
struct PendingScript
{
    PageHost* host;
    uint32_t callId;
};

} // namespace

// Builds no widgets; that waits for start(). The chooser's callback captures this and reports
// through send() like everything else, so a cancelled dialog goes out as the call id followed by
// "[]".
PageHost::PageHost(HelperChannel& helperChannel, Options hostOptions, std::function<void()> onSent)
    : channel(helperChannel), options(std::move(hostOptions)), afterSend(std::move(onSent)),
      token(makeToken()), chooser(
                              [this](uint32_t callId, const std::vector<std::string>& paths)
                              {
                                  // File names that are not UTF-8 cannot reach the page's list;
                                  // they are replaced.
                                  const std::string list = nlohmann::json(paths).dump(
                                      -1, ' ', false, nlohmann::json::error_handler_t::replace);
                                  send(HelperFrameKind::FilesChosen, withCallId(callId, list));
                              })
{
}

// Every outgoing frame has to pass through here rather than call the channel directly, or
// afterSend would miss it.
void PageHost::send(HelperFrameKind kind, std::string_view payload)
{
    channel.send(kind, payload);
    afterSend();
}

PageHost::~PageHost()
{
    // Null when start() never ran. This drops the host's own reference only; the web view holds
    // another.
    if (contentManager)
        g_object_unref(contentManager);
}

void PageHost::start()
{
    plug = gtk_plug_new(static_cast<Window>(options.container));
    g_signal_connect(plug, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    contentManager = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(contentManager, kMessageHandler);
    // The detail after "::" must equal the name registered above, or the handler never hears of a
    // message.
    g_signal_connect(contentManager,
                     (std::string("script-message-received::") + kMessageHandler).c_str(),
                     G_CALLBACK(onScriptMessage), this);
    // Added before the view exists and before any AddInitScript command, so window.external is in
    // place when the module's own scripts run at document start.
    addUserScript(bridgeScript(token));

    webView = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(contentManager));
    WebKitSettings* settings = webkit_web_view_get_settings(webView);
    webkit_settings_set_enable_developer_extras(settings, options.inspector);
    g_signal_connect(webView, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(webView, "create", G_CALLBACK(onCreate), this);
    g_signal_connect(webView, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), this);
    g_signal_connect(webView, "button-press-event", G_CALLBACK(onButtonPress), this);

    gtk_container_add(GTK_CONTAINER(plug), GTK_WIDGET(webView));
    gtk_widget_show_all(plug);

    // The X window exists only once the plug is realized, so the id is read after
    // gtk_widget_show_all.
    const auto window = static_cast<uint32_t>(gdk_x11_window_get_xid(gtk_widget_get_window(plug)));
    std::string payload(4, '\0');
    // Lowest byte first, whatever the machine's byte order: 0x03a00007 is sent as 07 00 a0 03.
    for (int i = 0; i < 4; ++i)
        payload[static_cast<std::size_t>(i)] = static_cast<char>((window >> (8 * i)) & 0xffu);
    send(HelperFrameKind::Ready, payload);
}

void PageHost::handle(const HelperFrame& frame)
{
    switch (frame.kind)
    {
    case HelperFrameKind::EvalScript:
        if (const auto call = splitCallId(frame.payload))
            evaluate(call->first, std::string(call->second));
        break;
    case HelperFrameKind::AddInitScript:
        addUserScript(frame.payload);
        break;
    case HelperFrameKind::Navigate:
        webkit_web_view_load_uri(webView, frame.payload.c_str());
        break;
    case HelperFrameKind::SetVisible:
        // Hides or shows the web view only; the plug stays as it is. The first byte is tested as a
        // number, and an empty payload hides.
        gtk_widget_set_visible(GTK_WIDGET(webView),
                               !frame.payload.empty() && frame.payload[0] != 0);
        break;
    case HelperFrameKind::Focus:
        takeFocus(GDK_CURRENT_TIME);
        break;
    case HelperFrameKind::Quit:
        gtk_main_quit();
        break;
    case HelperFrameKind::SetScale:
        setScale(frame.payload);
        break;
    case HelperFrameKind::ChooseFiles:
        if (const auto call = splitCallId(frame.payload))
            chooser.show(call->first, std::string(call->second), GTK_WINDOW(plug));
        break;
    default:
        break; // the helper's own kinds never come from the module
    }
}

void PageHost::setScale(const std::string& text)
{
    constexpr double kSmallestScale = 0.25;
    constexpr double kLargestScale = 8.0;
    double scale = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), scale);
    // Text that is no number, or a value outside the range, leaves the zoom unchanged: "1.5" is
    // applied, "9" is not. A parsed NaN fails both comparisons and is dropped too.
    if (error == std::errc{} && scale >= kSmallestScale && scale <= kLargestScale)
        webkit_web_view_set_zoom_level(webView, scale);
}

void PageHost::addUserScript(const std::string& source)
{
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(contentManager, script);
    webkit_user_script_unref(script);
}

void PageHost::evaluate(uint32_t callId, const std::string& script)
{
    // Call id 0 means nobody waits for the result, so no callback is set and nothing is allocated.
    auto* pending = callId != 0 ? new PendingScript{this, callId} : nullptr;
    webkit_web_view_evaluate_javascript(webView, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, pending ? onScriptDone : nullptr,
                                        pending);
}

void PageHost::onScriptDone(GObject* source, GAsyncResult* result, gpointer call)
{
    auto* pending = static_cast<PendingScript*>(call);
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (error)
    {
        // Answered all the same, with no value, so that the module forgets the script.
        g_error_free(error);
        pending->host->send(HelperFrameKind::EvalResult, withCallId(pending->callId, {}));
    }
    else
    {
        // A value with no JSON form, such as undefined, gives a null pointer and is answered as
        // "null". A failed script is answered with nothing after the call id, so the two stay
        // distinct.
        char* json = value ? jsc_value_to_json(value, 0) : nullptr;
        pending->host->send(HelperFrameKind::EvalResult,
                            withCallId(pending->callId, json ? json : "null"));
        g_free(json);
    }
    if (value)
        g_object_unref(value);
    delete pending;
}

void PageHost::takeFocus(uint32_t time)
{
    // Selects the web view within the plug; the X focus below is a separate matter, and typing
    // needs both.
    gtk_widget_grab_focus(GTK_WIDGET(webView));
    GdkWindow* window = gtk_widget_get_window(plug);
    if (!window)
        return;
    // Keys reach the page only while the X focus is on the plug, whatever the pointer does. The
    // host hides or unmaps its window whenever it likes, and the server refuses the focus for a
    // window that is not viewable: its error, left to GDK's default handler, would end the
    // helper. Under the trap it costs nothing, however the window changes meanwhile.
    GdkDisplay* display = gdk_window_get_display(window);
    gdk_x11_display_error_trap_push(display);
    XSetInputFocus(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), RevertToParent, time);
    gdk_x11_display_error_trap_pop_ignored(display);
}

void PageHost::onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                               gpointer self)
{
    auto* host = static_cast<PageHost*>(self);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value))
        return;
    char* text = jsc_value_to_string(value);
    const std::string_view message(text);
    const char* uri = webkit_web_view_get_uri(host->webView);
    // substr cuts at the message's end, so a message shorter than the token simply compares
    // unequal. The address is that of the top document at this moment. The token is stripped
    // before sending.
    if (message.substr(0, host->token.size()) == host->token && uri &&
        isPageAddressAllowed(uri, host->options.folder))
        host->send(HelperFrameKind::PageMessage, message.substr(host->token.size()));
    // message is a view into text, so the text may be freed only after the send.
    g_free(text);
}

gboolean PageHost::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer self)
{
    auto* host = static_cast<PageHost*>(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // FALSE leaves the other decisions, such as those on responses, to WebKit's default handling;
    // TRUE means the decision was made here.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && isPageAddressAllowed(uri, host->options.folder))
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* PageHost::onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer)
{
    return nullptr; // no new windows
}

void PageHost::onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                      gpointer self)
{
    auto* host = static_cast<PageHost*>(self);
    // A termination requested through the API is deliberate and is not undone. The count is never
    // reset, so the first three crashes in the host's lifetime reload the page and a fourth leaves
    // it down, which stops a page that crashes on load from looping.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API ||
        host->reloadsAfterCrash >= kMaxReloadsAfterCrash)
        return;
    ++host->reloadsAfterCrash;
    webkit_web_view_reload(view);
}

gboolean PageHost::onButtonPress(GtkWidget*, GdkEventButton* event, gpointer self)
{
    // The click's own time lets the X server ignore this request if the focus has since been moved
    // by a later one.
    static_cast<PageHost*>(self)->takeFocus(event->time);
    return FALSE; // the page still gets the click
}

} // namespace webbridge
