/*
 * Decides whether to offer a newer release from three inputs: the saved user choices, the saved
 * answer and one background request. Public calls first load both files, then work on one state
 * object under a mutex; the worker stores its answer in the same object, where a later status call
 * finds it. Neither a request nor an offer happens before configure has supplied the product and
 * its current version. Texts for the two files are made under the lock and written after it is
 * released.
 */
#include "update/UpdateChecker.h"

#include "update/SystemUpdateServices.h"
#include "update/TextFile.h"
#include "update/Version.h"
#include "update/VersionResponse.h"

namespace KorvaneQV
{
namespace
{

// Of a settings or cache file only the first 64 KiB are read.
constexpr std::size_t kMaxFileBytes = 65536;
constexpr std::string_view kRequestPath = "/api/version?product=";
constexpr std::int64_t kRemindSeconds = 86400;
// Twice the reminder period: a stored time further ahead than this does not fit the present clock
// and is ignored.
constexpr std::int64_t kMaxReminderSeconds = 172800;

std::string readIfNamed(const std::filesystem::path& path)
{
    return path.empty() ? std::string{} : readTextFile(path, kMaxFileBytes).value_or(std::string{});
}

// An invalid cache formats to an empty text, which must not replace a file. A failed write is
// ignored; the state in memory still holds for this load.
void writeIfNamed(const std::filesystem::path& path, const std::string& text)
{
    if (!path.empty() && !text.empty())
        writeTextFileAtomically(path, text);
}

} // namespace

UpdateChecker::UpdateChecker(UpdateServices& services_) : services(services_) {}

UpdateChecker& UpdateChecker::instance()
{
#ifdef _WIN32
    // A running check holds the module, so the checker outlives it.
    static SystemUpdateServices systemServices{updateServiceEndpoint()};
    // Built after the services it refers to, so it is destroyed before them.
    static UpdateChecker checker{systemServices};
    return checker;
#else
    // Never destroyed: a check pins the module for the whole process, and exit() runs static
    // destructors while the worker may still be in its request.
    static UpdateChecker* const checker =
        new UpdateChecker(*new SystemUpdateServices(updateServiceEndpoint()));
    return *checker;
#endif
}

// Has to run before the caller takes the mutex, which is not recursive and is locked here before
// and after the file reads.
void UpdateChecker::ensureLoaded()
{
    {
        const std::lock_guard lock(mutex);
        if (state.loaded)
            return;
    }
    // Read without the mutex; a caller that finds the files loaded meanwhile drops its reading.
    const std::filesystem::path folder = services.folder();
    const std::filesystem::path settingsPath = settingsFilePath(folder);
    const std::filesystem::path cachePath = cacheFilePath(folder);
    const std::string settingsText = readIfNamed(settingsPath);
    const std::string cacheText = readIfNamed(cachePath);
    const std::lock_guard lock(mutex);
    if (state.loaded)
        return;
    state.loaded = true;
    state.settings = parseSettingsText(settingsText);
    state.cache = parseCacheText(cacheText);
    state.settingsPath = settingsPath;
    state.cachePath = cachePath;
}

void UpdateChecker::configure(std::string_view product, std::string_view currentVersion)
{
    ensureLoaded();
    const std::lock_guard lock(mutex);
    if (state.configured)
        return;
    state.configured = true;
    state.product = std::string(product);
    state.currentVersion = std::string(currentVersion);
}

void UpdateChecker::checkIfDue()
{
    ensureLoaded();
    const std::lock_guard lock(mutex);
    startCheckLocked();
}

// The caller holds the mutex, so testing and setting started are one step and two callers cannot
// both start a request.
void UpdateChecker::startCheckLocked()
{
    if (!state.configured || !state.settings.check || state.started)
        return;
    if (isCacheFresh(state.cache, services.now()))
        return;
    // Set before the thread starts and not reset on failure, so a failed request is not repeated
    // in this load.
    state.started = true;
    try
    {
        const std::string path = std::string(kRequestPath) + state.product;
        if (services.startThread([this, path] { checkThreadMain(path); }))
            return;
    }
    catch (...)
    {
    }
    // Not started (no thread, or no hold on the module): the check is over for this load.
    state.finished = true;
}

// The request runs without the mutex, so the UI thread can still ask for the status while the
// server is slow.
void UpdateChecker::checkThreadMain(const std::string& path) noexcept
{
    try
    {
        const HttpResult result = services.httpGet(path);
        ReleaseInfo release;
        const UpdateOutcome outcome = result.ok
                                          ? interpretResponse(result.status, result.body, release)
                                          : UpdateOutcome::failure;
        std::string text;
        std::filesystem::path cachePath;
        {
            const std::lock_guard lock(mutex);
            // Set in the same locked block as the new cache, so getStatus cannot see a finished
            // check without its answer. A failure keeps the old cache and file.
            state.finished = true;
            if (outcome == UpdateOutcome::failure)
                return;
            UpdateCache cache;
            cache.valid = true;
            cache.checkedAt = services.now();
            cache.hasRelease = outcome == UpdateOutcome::release;
            if (cache.hasRelease)
            {
                cache.version = std::move(release.version);
                cache.url = std::move(release.url);
                cache.notes = std::move(release.notes);
            }
            state.cache = std::move(cache);
            text = formatCacheText(state.cache);
            cachePath = state.cachePath;
        }
        writeIfNamed(cachePath, text);
    }
    catch (...)
    {
        // Without this, an exception during the request would leave the check looking unfinished
        // for the rest of the load.
        markFinished();
    }
}

void UpdateChecker::markFinished() noexcept
{
    try
    {
        const std::lock_guard lock(mutex);
        state.finished = true;
    }
    catch (...)
    {
    }
}

// Needs the mutex held. With now at 1,000,000, a reminder until 1,086,400 is active; one until
// 1,200,000 is 200,000 seconds ahead, over the limit, and counts as expired. A clock that was set
// back thus cannot hold offers back for long.
bool UpdateChecker::isReminderActive(std::int64_t now) const
{
    const std::int64_t until = state.settings.remindUntil;
    return now < until && until - now <= kMaxReminderSeconds;
}

UpdateStatus UpdateChecker::getStatus()
{
    ensureLoaded();
    const std::lock_guard lock(mutex);
    UpdateStatus status;
    status.enabled = state.settings.check;
    if (!state.configured || !state.settings.check)
    {
        status.checked = true;
        return status;
    }
    const std::int64_t now = services.now();
    if (!isCacheFresh(state.cache, now))
    {
        // A stale answer is not offered. checked turns true when the started request ends, even if
        // it brought no answer.
        status.checked = state.started && state.finished;
        return status;
    }
    const UpdateCache& cache = state.cache;
    const std::string& skip = state.settings.skip;
    status.checked = true;
    // With "1.2" skipped, "1.2.0" is equal and stays hidden, while "1.2.1" is offered.
    status.available = cache.hasRelease && isNewerVersion(cache.version, state.currentVersion) &&
                       (skip.empty() || isNewerVersion(cache.version, skip)) &&
                       !isReminderActive(now);
    if (status.available)
    {
        status.version = cache.version;
        status.url = cache.url;
        status.notes = cache.notes;
    }
    return status;
}

// change runs with the mutex held, so it may touch state but must not call anything that locks.
template <typename Change>
void UpdateChecker::changeSettings(Change change)
{
    ensureLoaded();
    std::string text;
    std::filesystem::path settingsPath;
    {
        const std::lock_guard lock(mutex);
        change();
        text = formatSettingsText(state.settings);
        settingsPath = state.settingsPath;
    }
    writeIfNamed(settingsPath, text);
}

void UpdateChecker::setCheckEnabled(bool on)
{
    changeSettings(
        [this, on]
        {
            state.settings.check = on;
            // checkIfDue would lock the mutex a second time here.
            if (on)
                startCheckLocked();
        });
}

void UpdateChecker::remindLater()
{
    changeSettings([this] { state.settings.remindUntil = services.now() + kRemindSeconds; });
}

void UpdateChecker::skipVersion(std::string_view version)
{
    // The view is captured without a copy, which works because change has run before this returns.
    changeSettings(
        [this, version]
        {
            if (isValidVersion(version))
                state.settings.skip = std::string(version);
        });
}

} // namespace KorvaneQV
