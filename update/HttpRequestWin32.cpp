/*
 * Performs one blocking GET with WinHTTP. httpGet opens a session, a connection and a request,
 * each needed for the next, then sends, reads the status and collects the body in that order. Step
 * timeouts bound the single waits, while readBody compares the clock with a deadline taken at the
 * start. A body that breaks off still counts as a result.
 */
#include "update/HttpRequest.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace KorvaneQV
{
namespace
{

// unique_ptr calls this for non-null handles alone, so a failed open needs no closing.
struct InternetHandleCloser
{
    void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetHandleCloser>;

// The host and path are ASCII: one UTF-16 unit per byte.
std::wstring widen(std::string_view text)
{
    return std::wstring(text.begin(), text.end());
}

bool sendAndReceive(HINTERNET request)
{
    // The option has to be set before the send to take effect on this request.
    DWORD feature = WINHTTP_DISABLE_COOKIES;
    WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof feature);
    return WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                              0, 0) &&
           WinHttpReceiveResponse(request, nullptr);
}

bool readStatus(HINTERNET request, std::int32_t& status)
{
    DWORD code = 0;
    DWORD size = sizeof code;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX))
        return false;
    status = static_cast<std::int32_t>(code);
    return true;
}

// Reads until the body ends, a read fails or the bound is reached; false only when the
// deadline passed first.
bool readBody(HINTERNET request, std::chrono::steady_clock::time_point deadline, std::string& body)
{
    DWORD available = 0;
    while (WinHttpQueryDataAvailable(request, &available) && available > 0)
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // The loop returns at the bound, so at least one byte is wanted here: with 65000 held and
        // 8192 available, 537 are read.
        const std::size_t wanted =
            std::min<std::size_t>(available, kMaxResponseBytes - body.size());
        const std::size_t start = body.size();
        // The body grows first so that WinHTTP writes straight into it, and is then cut back to
        // the bytes really read.
        body.resize(start + wanted);
        DWORD read = 0;
        if (!WinHttpReadData(request, body.data() + start, static_cast<DWORD>(wanted), &read) ||
            read == 0)
        {
            // Drops the unfilled room; what came before the break is kept.
            body.resize(start);
            return true;
        }
        body.resize(start + read);
        if (body.size() >= kMaxResponseBytes)
            return true;
    }
    // The last query may itself have waited past the deadline.
    return std::chrono::steady_clock::now() <= deadline;
}

} // namespace

HttpResult httpGet(const UpdateEndpoint& endpoint, std::string_view path) noexcept
{
    try
    {
        // Taken before the session opens, so connecting and sending count against it.
        const auto deadline = std::chrono::steady_clock::now() + endpoint.deadline;
        HttpResult result;
        const std::wstring agent = widen(kUpdateUserAgent);
        InternetHandle session{WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                           WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)};
        if (!session)
            return result;
        const int step = static_cast<int>(kRequestStepTimeout.count());
        // Milliseconds for name resolution, connecting, sending and receiving.
        WinHttpSetTimeouts(session.get(), step, step, step, step);
        InternetHandle connection{
            WinHttpConnect(session.get(), widen(endpoint.host).c_str(), endpoint.port, 0)};
        if (!connection)
            return result;
        // Declared last, closed first: request, connection, session.
        InternetHandle request{WinHttpOpenRequest(
            connection.get(), L"GET", widen(path).c_str(), nullptr, WINHTTP_NO_REFERER,
            WINHTTP_DEFAULT_ACCEPT_TYPES, endpoint.secure ? WINHTTP_FLAG_SECURE : 0)};
        if (!request || !sendAndReceive(request.get()) || !readStatus(request.get(), result.status))
            return result;
        // A fresh result, because this one already holds a status and perhaps part of a body.
        if (!readBody(request.get(), deadline, result.body))
            return HttpResult{};
        result.ok = true;
        return result;
    }
    catch (...)
    {
        return HttpResult{};
    }
}

} // namespace KorvaneQV
