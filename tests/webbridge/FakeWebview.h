#pragma once

#include "webbridge/Webview.h"

#include <functional>
#include <string>
#include <vector>

// A web view without a browser: it records what the bridge asks of it. Dispatched work runs at
// once, as in the Windows web view, unless the test holds it back.
class FakeWebview : public webbridge::Webview
{
public:
    struct SizeCall
    {
        int width;
        int height;
        webbridge::SizeHint hint;
    };

    ~FakeWebview() override;

    void SetTitle(const std::string& text) override { title = text; }
    void SetViewSize(int width, int height, webbridge::SizeHint hint) override;
    std::string GetContentRoot() override { return contentRoot; }
    void Navigate(const std::string& url) override { navigations.push_back(url); }
    void EvalJS(const std::string& script,
                std::function<void(const webbridge::json&)> done) override;
    void AddInitScript(const std::string& script) override { initScripts.push_back(script); }
    void* GetNativeWindow() override { return this; }
    void Terminate() override { ++terminations; }
    void SetVisible(bool visible) override { visibility.push_back(visible); }
    void SetContentScaleFactor(double scale) override { scales.push_back(scale); }
    void Dispatch(std::function<void()> work) override;

    // Runs the work held back while holdDispatch was set.
    void runDispatched();
    // Sends the page's request envelope for a call of name with these arguments.
    void call(int seq, const std::string& name, const webbridge::json& params);
    // Calls name and returns the value its reply resolved the page's promise with; fails the
    // test (and returns a discarded value) when there is no resolving reply.
    webbridge::json result(const std::string& name,
                           const webbridge::json& params = webbridge::json::array());
    // The parameter objects pushed to the page (its notifyParameterChange calls), in order.
    std::vector<webbridge::json> pushes() const;

    std::string title;
    std::string contentRoot = "/bundle/Contents/Resources/";
    std::vector<SizeCall> sizes;
    std::vector<std::string> navigations;
    std::vector<std::string> initScripts;
    std::vector<std::string> scripts;
    std::vector<bool> visibility;
    std::vector<double> scales;
    int terminations = 0;
    int nextSeq = 1000;
    bool holdDispatch = false;
    std::vector<std::function<void()>> dispatched;
    // Called from the destructor, so a test can see when the view destroyed its web view.
    std::function<void()> onDestroyed;
};
