#pragma once

#include <nlohmann/json.hpp>

#include <string>

// The scripts the native side runs in the page, and how values are written into them.
namespace webbridge
{

// Added by the concrete web view before any stub: window.external.invoke(text) posts text to
// the native side as a string web message.
extern const char* const kBridgeScript;

// Letters, digits, "_" and "$", not starting with a digit: safe to paste into a quoted script
// string and a property name.
bool isPlainIdentifier(const std::string& name);

// The page function window[name]: takes the next sequence number, posts the request envelope
// and returns a promise settled by the reply script.
std::string stubScript(const std::string& name);
std::string unbindScript(const std::string& name);
// status 0 resolves the promise of call seq with the serialised value, any other rejects it.
std::string replyScript(int seq, int status, const std::string& serialisedValue);
std::string parameterPushScript(const std::string& serialisedParameter);

// Compact, keys in ascending byte order, raw UTF-8. Throws nlohmann::json::type_error for a
// string that is not valid UTF-8.
std::string serialiseForPage(const nlohmann::json& value);
// The text with every byte sequence that is not valid UTF-8 replaced by U+FFFD.
std::string repairUtf8(const std::string& text);

} // namespace webbridge
