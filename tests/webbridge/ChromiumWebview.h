#pragma once

#include "webbridge/Webview.h"

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

// A web view over headless Chromium, driven through its DevTools pipe: the page's
// window.chrome.webview.postMessage reaches OnBrowserMessage through a DevTools binding, init
// scripts run on every new document and EvalJS evaluates in the current one. Linux only; for
// the tests of the page protocol in a real browser.
class ChromiumWebview : public webbridge::Webview
{
public:
    // Starts the browser with a fresh profile; throws std::runtime_error when it cannot.
    ChromiumWebview(const std::string& executable, std::filesystem::path contentRoot);
    ~ChromiumWebview() override;

    void SetTitle(const std::string&) override {}
    void SetViewSize(int, int, webbridge::SizeHint) override {}
    std::string GetContentRoot() override { return root.string() + "/"; }
    void Navigate(const std::string& url) override;
    void EvalJS(const std::string& script,
                std::function<void(const webbridge::json&)> done) override;
    void AddInitScript(const std::string& script) override;
    void* GetNativeWindow() override { return nullptr; }
    void Terminate() override {}
    void Dispatch(std::function<void()> work) override { work(); }

    // Waits for the load event of the last navigation.
    void waitForLoad();
    // Evaluates expression in the page, waits for the promise it returns and gives its value;
    // page messages arriving meanwhile are handled as they come.
    webbridge::json evaluate(const std::string& expression);
    // How many messages the page posted.
    int messagesPosted() const { return posted; }

private:
    // Opens a page target and its session, with the binding the page posts through.
    void attach();
    // Closes the browser (killing it when it does not exit) and removes its profile.
    void shutDown();
    int send(const std::string& method, webbridge::json params, bool toPage = true);
    webbridge::json waitForReply(int id);
    // Reads and handles one message from the browser; false at the deadline.
    bool handleNext(int timeoutMs);
    void handle(const webbridge::json& message);

    std::filesystem::path root;
    std::filesystem::path profile;
    pid_t browser = -1;
    int toBrowser = -1;
    int fromBrowser = -1;
    std::string buffer;
    int nextId = 1;
    std::string session;
    std::map<int, webbridge::json> replies;
    std::map<int, std::function<void(const webbridge::json&)>> completions;
    int loads = 0;
    int loadsAwaited = 0;
    int posted = 0;
};
