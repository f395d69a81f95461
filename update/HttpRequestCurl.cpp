/*
 * Performs one blocking GET with libcurl's easy interface. httpGet sets the library up once per
 * process, builds the URL, lets configure set the options on a fresh handle and runs the transfer,
 * during which curl calls receiveBody to fill the Transfer. The status code and isResult then
 * decide together whether what arrived counts as an answer, since curl also reports an error when
 * receiveBody stops it on purpose.
 */
#include "update/HttpRequest.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace KorvaneQV
{
namespace
{

constexpr long kMaxRedirects = 10;
constexpr long kLowSpeedBytes = 1; // less than this per step timeout ends the request

struct EasyDeleter
{
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

// Filled by receiveBody while the transfer runs. The full flag tells a stop at the bound from a
// failure to store data, which curl reports with the same code.
struct Transfer
{
    std::string body;
    bool full = false;
};

// Keeps at most kMaxResponseBytes; a short count makes curl stop the transfer there.
std::size_t receiveBody(char* data, std::size_t size, std::size_t count, void* user) noexcept
{
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    try
    {
        // The body does not grow past the bound, so the subtraction cannot wrap: with 65000 bytes
        // held and 1000 arriving, 537 are kept.
        const std::size_t taken = std::min(bytes, kMaxResponseBytes - transfer.body.size());
        transfer.body.append(data, taken);
    }
    catch (...)
    {
        // An exception must not pass through curl's C code. The full flag stays false, so isResult
        // refuses the transfer.
        return 0;
    }
    transfer.full = transfer.body.size() >= kMaxResponseBytes;
    return transfer.full ? 0 : bytes;
}

// Threads that arrive together wait for a single initialisation. Its code is kept, so a failure is
// reported to later calls without another try.
bool initialiseCurl()
{
    static std::once_flag once;
    static CURLcode code = CURLE_FAILED_INIT;
    std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return code == CURLE_OK;
}

bool configure(CURL* curl, const UpdateEndpoint& endpoint, const std::string& url,
               const std::string& userAgent, Transfer& transfer)
{
    const char* scheme = endpoint.secure ? "https" : "http";
    const long stepSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(kRequestStepTimeout).count();
    // Each setting is tried only while those before it succeeded, and httpGet sends nothing unless
    // configure returns true, so a refused limit or certificate check stops the request.
    bool ok = curl_easy_setopt(curl, CURLOPT_URL, url.c_str()) == CURLE_OK;
    // Redirects stay within the scheme: a secure request is never carried on in the clear.
    ok = ok && curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, scheme) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, scheme) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    if (!endpoint.trustedCertificates.empty())
    {
        // curl copies the option strings it is given, so authority may end with this block.
        const std::string authority = endpoint.trustedCertificates.string();
        ok = ok && curl_easy_setopt(curl, CURLOPT_CAINFO, authority.c_str()) == CURLE_OK;
        ok = ok && curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr) == CURLE_OK;
    }
    // A worker thread of a host: no signals, and time limits of its own.
    ok = ok && curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                                static_cast<long>(kRequestStepTimeout.count())) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stepSeconds) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                                static_cast<long>(endpoint.deadline.count())) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, receiveBody) == CURLE_OK;
    // curl keeps just the pointer here, so transfer must outlive curl_easy_perform.
    ok = ok && curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
    return ok;
}

// The status arrived and the body ended, was cut at the bound or broke off after it began.
bool isResult(CURLcode code, const Transfer& transfer)
{
    // Timeouts and too many redirects are not listed, so the request then fails even if part of a
    // body came.
    return code == CURLE_OK || (code == CURLE_WRITE_ERROR && transfer.full) ||
           code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR;
}

} // namespace

HttpResult httpGet(const UpdateEndpoint& endpoint, std::string_view path) noexcept
{
    HttpResult result;
    try
    {
        if (!initialiseCurl())
            return result;
        EasyHandle curl{curl_easy_init()};
        if (!curl)
            return result;
        const std::string url = std::string(endpoint.secure ? "https://" : "http://") +
                                endpoint.host + ":" + std::to_string(endpoint.port) +
                                std::string(path);
        const std::string userAgent(kUpdateUserAgent);
        Transfer transfer;
        if (!configure(curl.get(), endpoint, url, userAgent, transfer))
            return result;
        const CURLcode code = curl_easy_perform(curl.get());
        long status = 0;
        // CURLE_RECV_ERROR can also come before any response; the test for status 0 sorts that
        // case out.
        if (curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
            status == 0 || !isResult(code, transfer))
            return result;
        result.ok = true;
        result.status = static_cast<std::int32_t>(status);
        result.body = std::move(transfer.body);
        return result;
    }
    catch (...)
    {
        return HttpResult{};
    }
}

} // namespace KorvaneQV
