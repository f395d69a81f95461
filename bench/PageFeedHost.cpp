// Shows the editor page in the module's own Linux web view (the WebKitGTK helper embedded into
// an X window), with every page function answered by the process on the other end of stdin and
// stdout, so that bench/page-cpu.js can feed the WebKit engine the same stand-in plug-in as
// Chromium. Run by that script, under an X server:
//   kqv_page_feed_host PAGE_FOLDER WIDTH HEIGHT
// One JSON object a line. In: first {"bind": [names]}, then {"result": value} or {"error": text}
// answering the latest call, or {"eval": script} at any time. Out: {"method": name, "params":
// [...]} for each call of the page. Ends when stdin closes.

#include "tests/webbridge/linux/FakeRunLoop.h"
#include "tests/webbridge/linux/TestWindow.h"

#include "webbridge/linux/WebviewX11.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

using webbridge::json;

namespace
{

constexpr int kInput = 0;
constexpr int kOutput = 1;

// Lines from stdin, waited for or taken as they come.
class LineReader
{
public:
    // The next whole line; with wait false, nothing when none has arrived. Nothing, and closed()
    // true, at end of input.
    std::optional<std::string> next(bool wait)
    {
        for (;;)
        {
            const auto end = buffer.find('\n');
            if (end != std::string::npos)
            {
                std::string line = buffer.substr(0, end);
                buffer.erase(0, end + 1);
                return line;
            }
            if (atEnd)
                return std::nullopt;
            pollfd input{kInput, POLLIN, 0};
            if (poll(&input, 1, wait ? -1 : 0) <= 0)
                return std::nullopt;
            char chunk[65536];
            const ssize_t got = read(kInput, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                atEnd = true;
            else
                buffer.append(chunk, static_cast<std::size_t>(got));
        }
    }

    bool closed() const { return atEnd && buffer.find('\n') == std::string::npos; }

private:
    std::string buffer;
    bool atEnd = false;
};

void writeLine(const json& value)
{
    const std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    for (std::size_t done = 0; done < text.size();)
    {
        const ssize_t n = write(kOutput, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            std::exit(0); // the feeding side has gone
        done += static_cast<std::size_t>(n);
    }
}

struct Feed
{
    LineReader input;
    webbridge::Webview* webview = nullptr;

    // Runs a pushed script; true when the line was one.
    bool evaluate(const json& line)
    {
        if (!line.contains("eval") || !webview)
            return false;
        webview->EvalJS(line["eval"].get<std::string>(), nullptr);
        return true;
    }

    json call(const std::string& name, const json& params)
    {
        writeLine({{"method", name}, {"params", params}});
        for (;;)
        {
            const auto text = input.next(true);
            if (!text)
                throw std::runtime_error("the feed has ended");
            const json line = json::parse(*text);
            if (evaluate(line))
                continue;
            if (line.contains("error"))
                throw std::runtime_error(line["error"].get<std::string>());
            return line.value("result", json());
        }
    }

    void takePushes()
    {
        while (const auto text = input.next(false))
            evaluate(json::parse(*text));
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf(stderr, "usage: %s PAGE_FOLDER WIDTH HEIGHT\n", argv[0]);
        return 2;
    }
    const std::string folder = std::string(argv[1]) + "/";
    const int width = std::atoi(argv[2]);
    const int height = std::atoi(argv[3]);
    TestWindow window(width, height);
    if (!window.isOpen())
    {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }

    Feed feed;
    const auto first = feed.input.next(true);
    if (!first)
        return 1;
    const json names = json::parse(*first).at("bind");

    FakeRunLoop loop;
    webbridge::WebviewX11 webview(
        false, &loop, window.id(), {KQV_WEBVIEW_HELPER, folder},
        [&](webbridge::Webview* created)
        {
            feed.webview = created;
            for (const auto& name : names)
                created->BindFunction(
                    name.get<std::string>(),
                    [&](webbridge::Webview*, int, const std::string& called, const json& params)
                    { return feed.call(called, params); });
            created->SetViewSize(width, height, webbridge::SizeHint::None);
            created->Navigate(folder + "index.html");
        });
    if (!webview.Embed())
    {
        std::fprintf(stderr, "the web view did not start\n");
        return 1;
    }
    while (!feed.input.closed())
    {
        loop.runFor(std::chrono::milliseconds(5));
        feed.takePushes();
    }
    return 0;
}
