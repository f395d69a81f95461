/*
 * Builds as plain text the JavaScript that the native side runs in the page, and the JSON written
 * into it. A stub files its promise under window._rpc[seq] and posts id, method and params; the
 * reply script for the same seq settles that promise and deletes the entry, so both depend on one
 * layout of _rpc. Names and values are pasted in unescaped: a name must satisfy isPlainIdentifier
 * and a value must already be serialised JSON.
 */
#include "webbridge/PageScripts.h"

namespace webbridge
{

namespace
{

// Continues the function that stubScript opens, then closes and calls it. Stubs in one document
// share the counter in window._rpc, so their numbers do not collide. A promise's executor runs at
// once, so the entry exists before the request is posted.
constexpr const char* kStubBody = "\n     var RPC = window._rpc = (window._rpc || {nextSeq: 1});"
                                  "\n     window[name] = function() {"
                                  "\n       var seq = RPC.nextSeq++;"
                                  "\n       var promise = new Promise(function(resolve, reject) {"
                                  "\n         RPC[seq] = {"
                                  "\n           resolve: resolve,"
                                  "\n           reject: reject,"
                                  "\n         };"
                                  "\n       });"
                                  "\n       window.external.invoke(JSON.stringify({"
                                  "\n         id: seq,"
                                  "\n         method: name,"
                                  "\n         params: Array.prototype.slice.call(arguments),"
                                  "\n       }));"
                                  "\n       return promise;"
                                  "\n     }"
                                  "\n   })()";

constexpr int kCompact = -1;

bool isIdentifierStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}

bool isIdentifierPart(char c)
{
    return isIdentifierStart(c) || (c >= '0' && c <= '9');
}

} // namespace

const char* const kBridgeScript =
    "window.external={invoke:s=>window.chrome.webview.postMessage(s)}";

bool isPlainIdentifier(const std::string& name)
{
    if (name.empty() || !isIdentifierStart(name.front()))
        return false;
    for (const char c : name)
    {
        if (!isIdentifierPart(c))
            return false;
    }
    return true;
}

std::string stubScript(const std::string& name)
{
    return "(function() { var name = '" + name + "';" + kStubBody;
}

std::string unbindScript(const std::string& name)
{
    return "delete window['" + name + "'];";
}

// Call 7 with status 0 and value 42 gives "window._rpc[7].resolve(42); delete window._rpc[7]".
std::string replyScript(int seq, int status, const std::string& serialisedValue)
{
    const std::string id = std::to_string(seq);
    const char* settle = status == 0 ? "].resolve(" : "].reject(";
    return "window._rpc[" + id + settle + serialisedValue + "); delete window._rpc[" + id + "]";
}

std::string parameterPushScript(const std::string& serialisedParameter)
{
    return "notifyParameterChange(" + serialisedParameter + ");";
}

std::string serialiseForPage(const nlohmann::json& value)
{
    return value.dump(kCompact, ' ', false, nlohmann::json::error_handler_t::strict);
}

std::string repairUtf8(const std::string& text)
{
    // Dumping replaces the bad bytes; parsing then removes the quotes and escapes the dump added.
    const std::string quoted =
        nlohmann::json(text).dump(kCompact, ' ', false, nlohmann::json::error_handler_t::replace);
    return nlohmann::json::parse(quoted).get<std::string>();
}

} // namespace webbridge
