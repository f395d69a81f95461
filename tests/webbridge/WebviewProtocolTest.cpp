#include "tests/webbridge/FakeWebview.h"
#include "webbridge/PageRequest.h"
#include "webbridge/PageScripts.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using webbridge::json;
using webbridge::Webview;

namespace
{

struct Call
{
    Webview* webview;
    int seq;
    std::string name;
    json params;
};

// A web view with one function "echo" that records its calls and answers result.
class ProtocolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The lambda reads result at call time, so a test can change the answer between calls
        // without binding again.
        ASSERT_TRUE(webview.BindFunction(
            "echo",
            [this](Webview* from, int seq, const std::string& name, const json& params)
            {
                calls.push_back({from, seq, name, params});
                return result;
            }));
    }

    // For 7 and "true" this gives window._rpc[7].resolve(true); delete window._rpc[7]. The delete
    // drops the settled entry, which would otherwise stay in the page's table. The value is
    // inserted as is, so it must already be JSON text.
    std::string resolved(int seq, const std::string& value) const
    {
        const std::string id = std::to_string(seq);
        return "window._rpc[" + id + "].resolve(" + value + "); delete window._rpc[" + id + "]";
    }
    std::string rejected(int seq, const std::string& value) const
    {
        const std::string id = std::to_string(seq);
        return "window._rpc[" + id + "].reject(" + value + "); delete window._rpc[" + id + "]";
    }

    FakeWebview webview;
    std::vector<Call> calls;
    json result = true;
};

TEST_F(ProtocolTest, BindingInstallsTheStubAndACallIsAnsweredWithItsSequenceNumber)
{
    ASSERT_EQ(webview.initScripts.size(), 1u);
    // rfind with position 0 can match only at the start, so a result of 0 means the script begins
    // with this text.
    EXPECT_EQ(webview.initScripts[0].rfind("(function() { var name = 'echo';\n", 0), 0u);
    EXPECT_NE(webview.initScripts[0].find("window.external.invoke(JSON.stringify({"),
              std::string::npos);

    webview.OnBrowserMessage(R"({"id":7,"method":"echo","params":[]})");
    webview.OnBrowserMessage(R"({"id":8,"method":"echo","params":[1,"a"]})");

    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].webview, &webview);
    EXPECT_EQ(calls[0].seq, 7);
    EXPECT_EQ(calls[0].name, "echo");
    EXPECT_EQ(calls[0].params, json::array());
    EXPECT_EQ(calls[1].params, json::parse(R"([1,"a"])"));
    EXPECT_EQ(webview.scripts,
              (std::vector<std::string>{resolved(7, "true"), resolved(8, "true")}));
}

TEST_F(ProtocolTest, EnvelopesAreReadOrDroppedByTheirIdMethodAndParams)
{
    // For messages that are not answered, seq and params are placeholders and are not compared.
    struct Case
    {
        const char* message;
        bool answered;
        int seq;
        json params;
    };
    // Fractional ids are cut towards zero, so 2.9 becomes 2 and -2.9 becomes -2, and booleans
    // count as 1 and 0. Strings and null are no ids. Missing params reach the function as null,
    // and params need not be an array. Method names match by exact case, and JSON with comments, a
    // cut-off end or broken UTF-8 is dropped.
    const Case cases[] = {
        {R"({"id":2.9,"method":"echo","params":[]})", true, 2, json::array()},
        {R"({"id":-2.9,"method":"echo","params":[]})", true, -2, json::array()},
        {R"({"id":true,"method":"echo","params":[]})", true, 1, json::array()},
        {R"({"id":false,"method":"echo","params":[]})", true, 0, json::array()},
        {R"({"id":3,"method":"echo"})", true, 3, json()},
        {R"({"id":4,"method":"echo","params":{"k":1}})", true, 4, json{{"k", 1}}},
        {R"({"id":2147483647,"method":"echo","params":[]})", true, 2147483647, json::array()},
        {R"({"id":-2147483648,"method":"echo","params":[]})", true, -2147483648, json::array()},
        {R"({"id":"2","method":"echo","params":[]})", false, 0, {}},
        {R"({"id":null,"method":"echo","params":[]})", false, 0, {}},
        {R"({"method":"echo","params":[]})", false, 0, {}},
        {R"({"id":1,"method":5,"params":[]})", false, 0, {}},
        {R"({"id":1,"params":[]})", false, 0, {}},
        {R"({"id":1,"method":"Echo","params":[]})", false, 0, {}},
        {R"({"id":1,"method":"never","params":[]})", false, 0, {}},
        {R"([{"id":1,"method":"echo"}])", false, 0, {}},
        {R"("echo")", false, 0, {}},
        {R"({"id":1,"method":"echo",)", false, 0, {}},
        {R"({"id":1, /* note */ "method":"echo"})", false, 0, {}},
        {"", false, 0, {}},
        {"{\"id\":1,\"method\":\"echo\",\"params\":[\"\xC3\x28\"]}", false, 0, {}},
        // Out of the 32-bit range: refused before any conversion.
        {R"({"id":2147483648,"method":"echo","params":[]})", false, 0, {}},
        {R"({"id":-2147483649,"method":"echo","params":[]})", false, 0, {}},
        {R"({"id":18446744073709551615,"method":"echo","params":[]})", false, 0, {}},
        {R"({"id":1e300,"method":"echo","params":[]})", false, 0, {}},
        {R"({"id":-1e19,"method":"echo","params":[]})", false, 0, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        // All cases share one web view, so what the previous case left behind must go first.
        calls.clear();
        webview.scripts.clear();
        webview.OnBrowserMessage(c.message);
        if (!c.answered)
        {
            // A dropped message gets no reply at all, not even a rejection.
            EXPECT_TRUE(calls.empty());
            EXPECT_TRUE(webview.scripts.empty());
            continue;
        }
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].seq, c.seq);
        EXPECT_EQ(calls[0].params, c.params);
        EXPECT_EQ(webview.scripts, std::vector<std::string>{resolved(c.seq, "true")});
    }
}

std::string nestedArrays(std::size_t depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

std::string nestedObjects(std::size_t depth)
{
    std::string text;
    for (std::size_t level = 0; level < depth; ++level)
        text += "{\"a\":";
    return text + "1" + std::string(depth, '}');
}

std::string inArray(const std::string& element)
{
    std::string text = "[";
    text += element;
    text += ']';
    return text;
}

std::string envelope(int seq, const std::string& params)
{
    return "{\"id\":" + std::to_string(seq) + ",\"method\":\"echo\",\"params\":" + params + "}";
}

TEST_F(ProtocolTest, RequestsBeyondTheSizeAndNestingBoundsAreRejected)
{
    const std::size_t kInside = webbridge::kMaxRequestNesting - 1; // below the envelope
    const std::string head = envelope(0, "[\"");
    const std::string fill(webbridge::kMaxRequestBytes - head.size() - 2, 'x');
    enum Reply
    {
        Resolved,
        Rejected,
        None,
    };
    struct Case
    {
        const char* what;
        int seq;
        std::string message;
        Reply reply;
    };
    const std::string deepObjects = inArray(nestedObjects(100000));
    const std::string largeArray = inArray(envelope(9, "[\"" + fill + "\"]"));
    const Case cases[] = {
        {"arrays at the bound", 1, envelope(1, nestedArrays(kInside)), Resolved},
        {"arrays one deeper", 2, envelope(2, nestedArrays(kInside + 1)), Rejected},
        {"100,000 arrays", 3, envelope(3, nestedArrays(100000)), Rejected},
        {"100,000 objects", 4, envelope(4, deepObjects), Rejected},
        {"deep in another member", 5,
         R"({"id":5,"method":"echo","x":)" + nestedArrays(100000) + "}", Rejected},
        {"as large as allowed", 6, envelope(6, "[\"" + fill + "\"]"), Resolved},
        {"one byte larger", 7, envelope(7, "[\"x" + fill + "\"]"), Rejected},
        {"id and method after the bulk", 8,
         R"({"params":[")" + fill + R"("],"more":[{"a":[1]}],"id":8,"method":"echo"})", Rejected},
        {"large and not an object", 9, largeArray, None},
        {"large and not bound", 10, R"({"id":10,"method":"never","params":[")" + fill + R"("]})",
         None},
        {"deep and not bound", 11,
         R"({"id":11,"method":"never","params":)" + nestedArrays(100000) + "}", None},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        calls.clear();
        webview.scripts.clear();
        webview.OnBrowserMessage(c.message);
        if (c.reply == None)
        {
            EXPECT_TRUE(calls.empty());
            EXPECT_TRUE(webview.scripts.empty());
            continue;
        }
        ASSERT_EQ(webview.scripts.size(), 1u);
        if (c.reply == Resolved)
        {
            EXPECT_EQ(calls.size(), 1u);
            EXPECT_EQ(webview.scripts[0], resolved(c.seq, "true"));
            continue;
        }
        EXPECT_TRUE(calls.empty()) << "the function never sees the request";
        EXPECT_EQ(
            webview.scripts[0].rfind("window._rpc[" + std::to_string(c.seq) + "].reject(\"", 0), 0u)
            << webview.scripts[0];
    }
    calls.clear();
    webview.scripts.clear();
    webview.call(12, "echo", json::array({1}));
    EXPECT_EQ(webview.scripts, std::vector<std::string>{resolved(12, "true")});
}

TEST_F(ProtocolTest, ResultsAreCompactWithSortedKeysAndRawUtf8)
{
    struct Case
    {
        json value;
        const char* text;
    };
    const Case cases[] = {
        {json::parse(R"({"b": 1, "a": [true, null]})"), R"({"a":[true,null],"b":1})"},
        {json("caf\xC3\xA9"), "\"caf\xC3\xA9\""},
        {json::parse("{\"\xC3\xA9\":1,\"a\":2,\"B\":3}"), "{\"B\":3,\"a\":2,\"\xC3\xA9\":1}"},
        {json("quote \" backslash \\ line\n"), R"("quote \" backslash \\ line\n")"},
        {json(2.5), "2.5"},
        {json(-3), "-3"},
        {json(), "null"},
        {json::object(), "{}"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        result = c.value;
        webview.scripts.clear();
        webview.call(1, "echo", json::array());
        EXPECT_EQ(webview.scripts, std::vector<std::string>{resolved(1, c.text)});
    }
}

TEST_F(ProtocolTest, FailuresAreRejectionsAndLaterCallsStillWork)
{
    // The return type is spelled out because the body only throws; it would otherwise be deduced
    // as void and not fit the function type.
    ASSERT_TRUE(
        webview.BindFunction("fails",
                             [](Webview*, int, const std::string&, const json&) -> const json
                             { throw std::runtime_error("no such preset"); }));
    // An int is not a std::exception and carries no message, so only the start of its rejection is
    // compared.
    ASSERT_TRUE(webview.BindFunction(
        "throwsInt",
        [](Webview*, int, const std::string&, const json&) -> const json { throw 42; }));
    ASSERT_TRUE(
        webview.BindFunction("badText",
                             [](Webview*, int, const std::string&, const json&) -> const json
                             { throw std::runtime_error("bad \xFF byte"); }));
    // The call below passes the number 5, so the JSON library's own type error is what has to
    // become the rejection.
    ASSERT_TRUE(
        webview.BindFunction("wrongType",
                             [](Webview*, int, const std::string&, const json& params) -> const json
                             { return params.at(0).get<std::string>(); }));

    webview.call(1, "fails", json::array());
    webview.call(2, "throwsInt", json::array());
    webview.call(3, "badText", json::array());
    webview.call(4, "wrongType", json::array({5}));
    // C3 must be followed by a continuation byte and 28 is none. The function itself succeeds
    // here, and the failure comes only when its result is turned into text.
    result = json("\xC3\x28");
    webview.call(5, "echo", json::array());
    // The same failure deeper inside the result: a three-byte character cut after two bytes,
    // within an array within an object.
    result = json::object({{"ok", json::array({"\xE2\x82"})}});
    webview.call(6, "echo", json::array());
    result = 1;
    webview.call(7, "echo", json::array());

    ASSERT_EQ(webview.scripts.size(), 7u);
    EXPECT_EQ(webview.scripts[0], rejected(1, R"("no such preset")"));
    EXPECT_EQ(webview.scripts[1].rfind("window._rpc[2].reject(\"", 0), 0u);
    // The byte FF can never occur in UTF-8. It is replaced by U+FFFD, whose bytes are EF BF BD, so
    // the rest of the message still reaches the page.
    EXPECT_EQ(webview.scripts[2], rejected(3, "\"bad \xEF\xBF\xBD byte\""));
    EXPECT_EQ(webview.scripts[3].rfind("window._rpc[4].reject(\"", 0), 0u);
    EXPECT_NE(webview.scripts[3].find("string"), std::string::npos) << webview.scripts[3];
    for (const int seq : {5, 6})
    {
        SCOPED_TRACE(seq);
        // Replies arrive in call order starting at 1, so the reply to call 5 is at index 4.
        const std::string& script = webview.scripts[static_cast<size_t>(seq - 1)];
        EXPECT_EQ(script.rfind("window._rpc[" + std::to_string(seq) + "].reject(\"", 0), 0u);
        EXPECT_NE(script.find("UTF-8"), std::string::npos) << script;
    }
    // repairUtf8 changes only invalid text, so getting the same script back shows that it was
    // valid.
    for (const std::string& script : webview.scripts)
        EXPECT_EQ(webbridge::repairUtf8(script), script) << "the page is sent valid UTF-8";
    EXPECT_EQ(webview.scripts[6], resolved(7, "1"));
}

TEST_F(ProtocolTest, RebindingKeepsOnlyTheSecondFunction)
{
    ASSERT_TRUE(webview.BindFunction("echo", [](Webview*, int, const std::string&, const json&)
                                     { return json("second"); }));

    webview.call(1, "echo", json::array());

    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(webview.scripts, std::vector<std::string>{resolved(1, R"("second")")});
    ASSERT_EQ(webview.initScripts.size(), 2u);
    // The stub depends only on the name, so binding again installs the same text and swaps just
    // the native function.
    EXPECT_EQ(webview.initScripts[0], webview.initScripts[1]);
}

TEST_F(ProtocolTest, AFunctionMayRebindOrUnbindItsOwnNameWhileItRuns)
{
    int captured = 11;
    ASSERT_TRUE(webview.BindFunction("once",
                                     [captured](Webview* from, int, const std::string&, const json&)
                                     {
                                         // Replacing the function drops the stored one that is
                                         // running right now. The caller must keep its own copy
                                         // until the call returns, or captured would be read from
                                         // a destroyed closure on the next line.
                                         from->BindFunction("once",
                                                            [](Webview*, int, const std::string&,
                                                               const json&) { return json(0); });
                                         return json(captured);
                                     }));
    ASSERT_TRUE(webview.BindFunction("gone",
                                     [captured](Webview* from, int, const std::string&, const json&)
                                     {
                                         from->UnbindFunction("gone");
                                         return json(captured + 1);
                                     }));

    webview.call(1, "once", json::array());
    webview.call(2, "once", json::array());
    webview.call(3, "gone", json::array());
    webview.call(4, "gone", json::array());

    // The unbinding script comes before reply 3 because it is sent while the function still runs.
    // The fourth call finds no function and gets no answer.
    EXPECT_EQ(webview.scripts,
              (std::vector<std::string>{resolved(1, "11"), resolved(2, "0"),
                                        "delete window['gone'];", resolved(3, "12")}));
}

TEST_F(ProtocolTest, OnlyPlainIdentifiersCanBeBound)
{
    const auto fn = [](Webview*, int, const std::string&, const json&) { return json(1); };
    // The name is pasted into a quoted string in the stub, as in var name = 'echo', so a quote,
    // backslash or newline would break out of it. A leading digit, an empty name and letters
    // outside ASCII are refused as well.
    for (const char* name :
         {"", "1abc", "a'b", "a b", "a\n", "a-b", "a.b", "caf\xC3\xA9", "x');alert(1);('", "a\\"})
    {
        SCOPED_TRACE(name);
        EXPECT_FALSE(webview.BindFunction(name, fn));
    }
    // The one script is the stub for "echo" from SetUp.
    EXPECT_EQ(webview.initScripts.size(), 1u) << "no stub for a refused name";
    webview.call(1, "a'b", json::array());
    EXPECT_TRUE(webview.scripts.empty());

    for (const char* name : {"_x", "$", "getQvMeters", "a1_$"})
    {
        SCOPED_TRACE(name);
        EXPECT_TRUE(webview.BindFunction(name, fn));
    }
}

TEST_F(ProtocolTest, UnbindingRemovesTheFunctionFromThisAndLaterDocuments)
{
    webview.UnbindFunction("echo");

    // The delete is needed in both places: as an init script it undoes the earlier stub in
    // documents loaded later, and as a plain script it clears the current one.
    EXPECT_EQ(webview.initScripts.back(), "delete window['echo'];");
    EXPECT_EQ(webview.scripts, std::vector<std::string>{"delete window['echo'];"});
    webview.call(1, "echo", json::array());
    EXPECT_TRUE(calls.empty());

    // Unbinding a name that is no longer or was never bound sends nothing, so both counts stay as
    // they were.
    webview.UnbindFunction("echo");
    webview.UnbindFunction("neverBound");
    EXPECT_EQ(webview.initScripts.size(), 2u);
    EXPECT_EQ(webview.scripts.size(), 1u);
}

TEST_F(ProtocolTest, TheReplyIsHandedToDispatch)
{
    // With dispatching held back the reply must wait, which shows that it is queued and not
    // written to the page directly from the message handler.
    webview.holdDispatch = true;
    webview.call(1, "echo", json::array());
    EXPECT_TRUE(webview.scripts.empty());

    webview.runDispatched();

    EXPECT_EQ(webview.scripts, std::vector<std::string>{resolved(1, "true")});
}

TEST(PageScriptsTest, PushAndBridgeScriptsHaveTheirExactText)
{
    // The stubs call window.external.invoke, which this script defines by passing the text on to
    // WebView2's postMessage. Both sides depend on the exact name.
    EXPECT_STREQ(webbridge::kBridgeScript,
                 "window.external={invoke:s=>window.chrome.webview.postMessage(s)}");
    // The serialised value is placed in the call as a JavaScript literal, without quotes, so the
    // page receives an object and has nothing to parse.
    EXPECT_EQ(webbridge::parameterPushScript(webbridge::serialiseForPage(json{{"id", 1}})),
              R"(notifyParameterChange({"id":1});)");
}

} // namespace
