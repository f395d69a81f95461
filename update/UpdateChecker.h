#pragma once

#include "update/UpdateCache.h"
#include "update/UpdateServices.h"
#include "update/UpdateSettings.h"
#include "update/UpdateStatus.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace KorvaneQV
{

// Whether a newer release exists: at most one background request per module load, and only
// while checking is on and the stored answer is missing or a day old; the user's choices
// (checking off, remind later, skip a version) kept in "update-settings.txt", the answer in
// "update-cache.txt". Every public operation reads the two files on its first call. UI thread,
// except the worker it starts; the mutex is never held across file access or the network.
class UpdateChecker
{
public:
    explicit UpdateChecker(UpdateServices& services);
    UpdateChecker(const UpdateChecker&) = delete;
    UpdateChecker& operator=(const UpdateChecker&) = delete;

    // The module's checker, created on first use.
    static UpdateChecker& instance();

    // Only the first call takes effect.
    void configure(std::string_view product, std::string_view currentVersion);
    void checkIfDue();
    UpdateStatus getStatus();
    // Each rewrites the settings file; turning checking on may start the check.
    void setCheckEnabled(bool on);
    void remindLater();
    // An invalid version keeps the skipped version as it was.
    void skipVersion(std::string_view version);

private:
    struct State
    {
        bool loaded = false;
        bool configured = false;
        std::string product;
        std::string currentVersion;
        UpdateSettings settings;
        UpdateCache cache;
        bool started = false;  // never cleared in a module load
        bool finished = false; // the started check has ended, with or without an answer
        std::filesystem::path settingsPath;
        std::filesystem::path cachePath;
    };

    void ensureLoaded();
    void startCheckLocked();
    void checkThreadMain(const std::string& path) noexcept;
    void markFinished() noexcept;
    bool isReminderActive(std::int64_t now) const;
    // Changes the settings under the mutex, then writes them.
    template <typename Change>
    void changeSettings(Change change);

    UpdateServices& services;
    std::mutex mutex;
    State state;
};

} // namespace KorvaneQV
