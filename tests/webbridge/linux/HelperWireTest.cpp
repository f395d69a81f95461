// The socket between the module and its helper: frames in pieces of any size, damaged streams,
// a full or dead peer, and the page addresses the helper accepts.

#include "webbridge/linux/HelperChannel.h"
#include "webbridge/linux/HelperFrame.h"
#include "webbridge/linux/PageAddress.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using webbridge::HelperFrame;
using webbridge::HelperFrameKind;

namespace
{

// Drains every frame that is complete so far. An empty result from next() can mean "more bytes
// needed" or "stream broken", so callers who must tell them apart ask broken() as well.
std::vector<HelperFrame> readAll(webbridge::HelperFrameReader& reader)
{
    std::vector<HelperFrame> frames;
    while (auto frame = reader.next())
        frames.push_back(*frame);
    return frames;
}

TEST(HelperFrameTest, FramesSurviveArrivingOneByteAtATime)
{
    std::string wire;
    // 70000 is more than 65535, so a length cut to 16 bits would show up as a wrong size.
    const std::string big(70000, 'x');
    ASSERT_TRUE(webbridge::appendHelperFrame(wire, HelperFrameKind::PageMessage, "{\"id\":1}"));
    ASSERT_TRUE(webbridge::appendHelperFrame(wire, HelperFrameKind::Quit, ""));
    // The four bytes of the id all differ, so an id that came back in another byte order would not
    // compare equal.
    ASSERT_TRUE(webbridge::appendHelperFrame(wire, HelperFrameKind::EvalScript,
                                             webbridge::withCallId(0x01020304u, big)));
    webbridge::HelperFrameReader reader;
    std::vector<HelperFrame> frames;
    // One byte per feed cuts the header and payload of each frame at every possible place. The
    // Quit frame has no payload, so it is complete with its header.
    for (const char byte : wire)
    {
        reader.feed(&byte, 1);
        for (auto& frame : readAll(reader))
            frames.push_back(std::move(frame));
    }
    // ASSERT rather than EXPECT, because the lines below index into the vector.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].kind, HelperFrameKind::PageMessage);
    EXPECT_EQ(frames[0].payload, "{\"id\":1}");
    EXPECT_EQ(frames[1].kind, HelperFrameKind::Quit);
    EXPECT_TRUE(frames[1].payload.empty());
    const auto call = webbridge::splitCallId(frames[2].payload);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->first, 0x01020304u);
    EXPECT_EQ(call->second, big);
    EXPECT_FALSE(reader.broken());
}

// Each case is a bare header, four length bytes and then the kind, with no payload after it. The
// reader must therefore refuse it from the header alone and not wait for bytes that never come.
TEST(HelperFrameTest, DamagedStreamsAreRefusedForGood)
{
    struct Case
    {
        const char* what;
        std::string bytes;
    };
    // The explicit length of 5 keeps the zero bytes; built from the literal alone, a string would
    // end at the first of them.
    const std::vector<Case> cases = {
        {"unknown kind", std::string("\0\0\0\0\x63", 5)},
        {"kind zero", std::string("\0\0\0\0\0", 5)},
        {"longer than the largest payload", std::string("\x01\0\0\x04\x02", 5)},
        {"length of four gigabytes", std::string("\xff\xff\xff\xff\x02", 5)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        webbridge::HelperFrameReader reader;
        reader.feed(c.bytes.data(), c.bytes.size());
        EXPECT_FALSE(reader.next());
        // next() is just as empty for a frame that is merely incomplete; broken() is what proves
        // the refusal.
        EXPECT_TRUE(reader.broken());
        // A good frame after the damage is not taken either: the stream is out of step.
        std::string good;
        webbridge::appendHelperFrame(good, HelperFrameKind::Quit, "");
        reader.feed(good.data(), good.size());
        EXPECT_FALSE(reader.next());
    }
    // Three bytes cannot hold a 32-bit call id.
    EXPECT_FALSE(webbridge::splitCallId("abc"));
    std::string out;
    // One byte above the limit is refused before anything is appended. A header left behind in out
    // would put all later frames on that stream out of step.
    EXPECT_FALSE(
        webbridge::appendHelperFrame(out, HelperFrameKind::PageMessage,
                                     std::string(webbridge::kMaxHelperFramePayload + 1, 'a')));
    EXPECT_TRUE(out.empty());
}

class HelperChannelTest : public ::testing::Test
{
protected:
    // Each test hands pair[0] to a HelperChannel, so TearDown deals with the other end alone.
    void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0); }
    void TearDown() override
    {
        // -1 marks an end the test has closed or given away. Closing its number again could hit an
        // unrelated descriptor that has since been given the same number.
        if (pair[1] >= 0)
            close(pair[1]);
    }
    int pair[2] = {-1, -1};
};

TEST_F(HelperChannelTest, WritingToADeadPeerNeverRaisesSigpipe)
{
    // The default action of SIGPIPE ends the process, as it would end the host.
    std::signal(SIGPIPE, SIG_DFL);
    webbridge::HelperChannel channel(pair[0]);
    close(pair[1]);
    pair[1] = -1;
    bool sent = true;
    // The failure has to show within three sends, not necessarily at the first; the loop stops as
    // soon as one is refused.
    for (int i = 0; i < 3 && sent; ++i)
        sent = channel.send(HelperFrameKind::EvalScript, webbridge::withCallId(0, "1"));
    EXPECT_FALSE(sent);
    EXPECT_FALSE(channel.isOpen());
}

TEST_F(HelperChannelTest, APeerThatStopsReadingNeverBlocksTheSender)
{
    // Nothing reads pair[1] in this test, so what the socket cannot take has to stay with the
    // channel.
    webbridge::HelperChannel channel(pair[0]);
    const std::string script(1 << 20, 'a');
    // Far more than the socket holds: the rest waits in the queue, nothing blocks.
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(channel.send(HelperFrameKind::AddInitScript, script));
    EXPECT_TRUE(channel.hasQueuedOutput());
    // Until the queue is beyond reason: then the peer counts as gone.
    bool sent = true;
    // Counts what is offered here, on top of the 8 MiB sent above, so the limit must be hit before
    // the loop runs out. With a limit of N MiB it makes at most N + 1 sends, which also ends the
    // test if no send is ever refused.
    for (std::size_t queued = 0; sent && queued <= webbridge::HelperChannel::kMaxQueuedBytes;
         queued += script.size())
        sent = channel.send(HelperFrameKind::AddInitScript, script);
    EXPECT_FALSE(sent);
    EXPECT_FALSE(channel.isOpen());
}

TEST_F(HelperChannelTest, QueuedFramesArriveWholeOnceThePeerReads)
{
    webbridge::HelperChannel sender(pair[0]);
    webbridge::HelperChannel receiver(pair[1]);
    // The receiver has this end now, so TearDown must leave the number alone.
    pair[1] = -1;
    const std::string script(300000, 's');
    // The digit at the end makes each payload different, so a swapped or repeated frame is noticed
    // below.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(sender.send(HelperFrameKind::AddInitScript, script + std::to_string(i)));
    std::vector<std::string> got;
    // One thread plays both ends: flush() moves as much as the socket takes, receive() empties it
    // and so makes room for the next flush(). The limit on rounds turns a stall into a failure
    // instead of a hang.
    for (int round = 0; round < 1000 && got.size() < 4; ++round)
    {
        sender.flush();
        // A round that completes no frame still returns true; false would mean the channel has
        // closed.
        ASSERT_TRUE(receiver.receive([&](const HelperFrame& f) { got.push_back(f.payload); }));
    }
    ASSERT_EQ(got.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(got[static_cast<std::size_t>(i)], script + std::to_string(i));
    EXPECT_FALSE(sender.hasQueuedOutput());
}

TEST_F(HelperChannelTest, EndOfFileAndABrokenFrameCloseTheChannel)
{
    webbridge::HelperChannel channel(pair[0]);
    const std::string broken("\0\0\0\0\x63", 5);
    ASSERT_EQ(write(pair[1], broken.data(), broken.size()), 5);
    // Kind 0x63 is refused as in the damaged streams above: the callback must not run, and the
    // result reports the closed channel.
    EXPECT_FALSE(channel.receive([](const HelperFrame&) { FAIL(); }));

    int second[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, second), 0);
    const int number = channel.fd();
    // The new socket also has to clear the broken state, or the reads below would be refused like
    // those after a damaged frame.
    channel.replaceSocket(second[0]);
    EXPECT_EQ(channel.fd(), number) << "a run-loop registration of the number stays valid";
    EXPECT_TRUE(channel.isOpen());
    EXPECT_TRUE(channel.receive([](const HelperFrame&) { FAIL(); })) << "nothing yet";
    // With the other end closed and nothing buffered, the next read meets the end of the file.
    close(second[1]);
    EXPECT_FALSE(channel.receive([](const HelperFrame&) { FAIL(); }));

    // Silenced, the descriptor never reads as ready again.
    channel.silence();
    EXPECT_EQ(channel.fd(), number);
    char byte;
    // At the end of the file recv would return 0, and a poll would report the descriptor as ready
    // again and again. -1 with EAGAIN means a live descriptor with nothing to read.
    EXPECT_EQ(recv(channel.fd(), &byte, 1, MSG_DONTWAIT), -1);
    EXPECT_EQ(errno, EAGAIN);
}

TEST(PageAddressTest, OnlyTheFilesOfThePageFolderMayBeShown)
{
    // The slash at the end matters: without it "ResourcesEvil" would share the prefix.
    const std::string folder = "/b/X.vst3/Contents/Resources/";
    struct Case
    {
        const char* url;
        bool allowed;
    };
    // Escapes count as what they decode to: "%2e%2e" is "..", and "%2f" is a slash. A zero byte,
    // bad digits ("%zz") or an escape cut short ("%2") refuse the whole address. A query or
    // fragment does not count as part of the path.
    const std::vector<Case> cases = {
        {"file:///b/X.vst3/Contents/Resources/index.html", true},
        {"file:///b/X.vst3/Contents/Resources/sub/page.html?x=1#top", true},
        {"file://localhost/b/X.vst3/Contents/Resources/index.html", true},
        {"file:///b/X.vst3/Contents/Resources/./a%20b.html", true},
        {"about:blank", true},
        {"about:srcdoc", true},
        {"file:///b/X.vst3/Contents/Resources/../x86_64-linux/KorvaneQV.so", false},
        {"file:///b/X.vst3/Contents/Resources/%2e%2e/secret.html", false},
        {"file:///b/X.vst3/Contents/Resources%2f..%2f/secret.html", false},
        {"file:///b/X.vst3/Contents/ResourcesEvil/index.html", false},
        {"file:///b/X.vst3/Contents/Resources/", false},
        {"file:///b/X.vst3/Contents/Resources/a%00.html", false},
        {"file:///b/X.vst3/Contents/Resources/a%zz.html", false},
        {"file:///b/X.vst3/Contents/Resources/a%2", false},
        {"file://elsewhere/b/X.vst3/Contents/Resources/index.html", false},
        {"https://example.com/", false},
        {"data:text/html,<script>1</script>", false},
        {"javascript:alert(1)", false},
        {"", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(webbridge::isPageAddressAllowed(c.url, folder), c.allowed);
    }
    // As a plain prefix, an empty folder would match every path; it must allow none.
    EXPECT_FALSE(webbridge::isPageAddressAllowed("file:///etc/passwd", ""));
}

TEST(PageAddressTest, PathsBecomePercentEncodedFileUrls)
{
    struct Case
    {
        const char* path;
        const char* url;
    };
    // Double slashes and dot segments are resolved, and bytes with a meaning in URLs are escaped:
    // "#" would start a fragment, "?" a query, and "%" an escape. "ë" is two bytes in UTF-8, hence
    // %C3%AB. A relative path has no file URL and gives an empty string.
    const std::vector<Case> cases = {
        {"/b/X.vst3/Contents/Resources//index.html",
         "file:///b/X.vst3/Contents/Resources/index.html"},
        {"/home/zoë/My Plug-ins/#1?.vst3/index.html",
         "file:///home/zo%C3%AB/My%20Plug-ins/%231%3F.vst3/index.html"},
        {"/a/./b/../c%d.html", "file:///a/c%25d.html"},
        {"relative/index.html", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(webbridge::fileUrlFromPath(c.path), c.url);
    }
    // What the helper is given it accepts.
    EXPECT_TRUE(webbridge::isPageAddressAllowed(
        webbridge::fileUrlFromPath("/home/zoë/My Plug-ins/#1?.vst3/index.html"),
        "/home/zoë/My Plug-ins/#1?.vst3/"));
}

} // namespace
