/*
 * Starts headless Chromium as a child process and exchanges DevTools messages with it over two
 * pipes, each message a JSON text ended by a zero byte. send() numbers the commands;
 * waitForReply() and waitForLoad() read through handleNext() until what they need has come, and
 * handle() sorts each message into a stored reply, a completion or a page event. Nothing is read
 * in between, so page messages and EvalJS completions run only inside these waits, on the caller's
 * thread. attach() comes before any page command, because it obtains the session they name.
 */
#include "tests/webbridge/ChromiumWebview.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <vector>

extern char** environ;

using webbridge::json;

namespace
{

constexpr int kTimeoutMs = 15000;
// The name is also written out in kWebviewShim; the two have to change together.
constexpr const char* kBinding = "kqvPostToNative";
// What WebView2 gives the page, made from the DevTools binding.
constexpr const char* kWebviewShim =
    "window.chrome = window.chrome || {};"
    "window.chrome.webview = {postMessage: s => kqvPostToNative(String(s))};";

void writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size())
    {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("the browser's pipe is closed");
        done += static_cast<size_t>(n);
    }
}

} // namespace

ChromiumWebview::ChromiumWebview(const std::string& executable, std::filesystem::path contentRoot)
    : root(std::move(contentRoot))
{
    // Process-wide: with the signal ignored, writing to a browser that has exited returns an
    // error, which writeAll turns into an exception, instead of ending the test process.
    signal(SIGPIPE, SIG_IGN);
    std::string pattern = (std::filesystem::temp_directory_path() / "kqv-chromium-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("no profile folder");
    profile = pattern;

    int commands[2];
    int events[2];
    if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(events, O_CLOEXEC) != 0)
    {
        shutDown();
        throw std::runtime_error("no pipes");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With --remote-debugging-pipe the browser reads commands from descriptor 3 and writes its
    // messages to 4.
    posix_spawn_file_actions_adddup2(&actions, commands[0], 3);
    posix_spawn_file_actions_adddup2(&actions, events[1], 4);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string userData = "--user-data-dir=" + profile.string();
    std::vector<std::string> arguments = {executable,
                                          "--headless",
                                          "--no-sandbox",
                                          "--disable-gpu",
                                          "--no-first-run",
                                          "--disable-background-networking",
                                          "--disable-component-update",
                                          "--disable-sync",
                                          "--disable-dev-shm-usage",
                                          "--allow-file-access-from-files",
                                          userData,
                                          "--remote-debugging-pipe",
                                          "about:blank"};
    // These pointers lead into arguments, which must not change until posix_spawn has returned.
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int spawned =
        posix_spawn(&browser, executable.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends are closed here, or reading would never see the end of the stream once the
    // browser is gone.
    close(commands[0]);
    close(events[1]);
    toBrowser = commands[1];
    fromBrowser = events[0];
    if (spawned != 0)
    {
        browser = -1;
        shutDown();
        throw std::runtime_error("cannot start " + executable);
    }

    // A constructor that throws runs no destructor, so the process and its profile are cleared up
    // here.
    try
    {
        attach();
    }
    catch (...)
    {
        shutDown();
        throw;
    }
}

void ChromiumWebview::attach()
{
    const json target = waitForReply(send("Target.createTarget", {{"url", "about:blank"}}, false));
    const json attached = waitForReply(send(
        "Target.attachToTarget", {{"targetId", target.at("targetId")}, {"flatten", true}}, false));
    session = attached.at("sessionId").get<std::string>();
    // The Page domain brings the load events that handle() counts, the Runtime domain the binding
    // calls.
    waitForReply(send("Page.enable", json::object()));
    waitForReply(send("Runtime.enable", json::object()));
    waitForReply(send("Runtime.addBinding", {{"name", kBinding}}));
    AddInitScript(kWebviewShim);
}

ChromiumWebview::~ChromiumWebview()
{
    shutDown();
}

void ChromiumWebview::shutDown()
{
    if (browser > 0)
    {
        // A pipe that is already broken must not stop the clean-up, which also runs from the
        // destructor.
        try
        {
            send("Browser.close", json::object(), false);
        }
        catch (const std::exception&)
        {
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int status = 0;
        // Polls every 10 ms for up to 5 s; the blocking wait after the kill reaps the child so
        // that no zombie stays.
        while (waitpid(browser, &status, WNOHANG) == 0)
        {
            if (std::chrono::steady_clock::now() > deadline)
            {
                kill(browser, SIGKILL);
                waitpid(browser, &status, 0);
                break;
            }
            usleep(10'000);
        }
        browser = -1;
    }
    if (toBrowser >= 0)
        close(toBrowser);
    if (fromBrowser >= 0)
        close(fromBrowser);
    toBrowser = fromBrowser = -1;
    std::error_code ignored;
    std::filesystem::remove_all(profile, ignored);
}

void ChromiumWebview::Navigate(const std::string& url)
{
    // Set before the command goes out, since the load event may be handled while waiting for the
    // reply. With one load seen, waitForLoad waits for the second.
    loadsAwaited = loads + 1;
    waitForReply(send("Page.navigate", {{"url", url}}));
}

void ChromiumWebview::EvalJS(const std::string& script, std::function<void(const json&)> done)
{
    // Registering after sending is no race: the reply is read only by a later handleNext.
    const int id = send("Runtime.evaluate", {{"expression", script}, {"returnByValue", true}});
    completions[id] = std::move(done);
}

void ChromiumWebview::AddInitScript(const std::string& script)
{
    waitForReply(send("Page.addScriptToEvaluateOnNewDocument", {{"source", script}}));
}

void ChromiumWebview::waitForLoad()
{
    while (loads < loadsAwaited)
    {
        if (!handleNext(kTimeoutMs))
            throw std::runtime_error("the page did not load");
    }
}

json ChromiumWebview::evaluate(const std::string& expression)
{
    // awaitPromise holds the reply back until the promise settles, so requests the page posts on
    // the way are answered inside this wait.
    const json reply = waitForReply(
        send("Runtime.evaluate",
             {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}}));
    if (reply.contains("exceptionDetails"))
        throw std::runtime_error("the page threw: " + reply["exceptionDetails"].dump());
    // An undefined result carries no value and is given as null.
    return reply.at("result").value("value", json());
}

int ChromiumWebview::send(const std::string& method, json params, bool toPage)
{
    const int id = nextId++;
    json command = {{"id", id}, {"method", method}, {"params", std::move(params)}};
    // Commands to the browser itself, such as those that create the target, go without a session.
    if (toPage)
        command["sessionId"] = session;
    std::string text = command.dump();
    text.push_back('\0');
    writeAll(toBrowser, text);
    return id;
}

json ChromiumWebview::waitForReply(int id)
{
    // The timeout starts anew for each message, so other traffic can extend the wait.
    while (!replies.contains(id))
    {
        if (!handleNext(kTimeoutMs))
            throw std::runtime_error("no reply from the browser");
    }
    json reply = std::move(replies[id]);
    // Removed before the error check so that a refused command leaves nothing stored.
    replies.erase(id);
    if (reply.contains("error"))
        throw std::runtime_error("the browser refused: " + reply["error"].dump());
    return reply.value("result", json::object());
}

bool ChromiumWebview::handleNext(int timeoutMs)
{
    for (;;)
    {
        // An earlier read may have brought more than one message, so the buffer is searched before
        // polling.
        const size_t end = buffer.find('\0');
        if (end != std::string::npos)
        {
            const json message = json::parse(buffer.substr(0, end));
            buffer.erase(0, end + 1);
            handle(message);
            return true;
        }
        pollfd readable{fromBrowser, POLLIN, 0};
        const int ready = poll(&readable, 1, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char chunk[65536];
        const ssize_t n = read(fromBrowser, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("the browser went away");
        buffer.append(chunk, static_cast<size_t>(n));
    }
}

void ChromiumWebview::handle(const json& message)
{
    if (message.contains("id"))
    {
        const int id = message["id"].get<int>();
        const auto completion = completions.find(id);
        if (completion == completions.end())
        {
            replies[id] = message;
            return;
        }
        // Taken out of the map before it runs, as the completion may itself call EvalJS and change
        // the map.
        auto done = std::move(completion->second);
        completions.erase(completion);
        // A refused command has no result, and its completion is dropped uncalled.
        if (done && message.contains("result"))
            done(message["result"]["result"].value("value", json()));
        return;
    }
    const std::string method = message.value("method", "");
    if (method == "Page.loadEventFired")
        ++loads;
    else if (method == "Runtime.bindingCalled" && message["params"].value("name", "") == kBinding)
    {
        ++posted;
        OnBrowserMessage(message["params"].value("payload", ""));
    }
}
