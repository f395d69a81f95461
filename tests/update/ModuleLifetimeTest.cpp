/*
 * Starts a check through the probe library against a loopback server that answers late, closes the
 * library at once and watches what is left of it. The fixture points the documents folder at a
 * fresh temporary folder, so the cache file appearing there is the sign that the worker survived
 * the close. Both tests follow the same order: server, load, start, close, look for the module,
 * poll for the answer. The Windows test then expects the module to vanish, the other one only that
 * it was still mapped after the close.
 */
#include "tests/support/TestFolder.h"
#include "tests/update/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

// The host unloads the module while its update check waits for a slow server: the worker must
// finish (its answer reaches the cache file) without running unloaded code, and on Windows the
// module goes away once the worker has let go of it.

namespace
{

using KorvaneQV::Testing::LoopbackHttpServer;
using StartCheck = int (*)(const char*, unsigned, int, const char*);

// Has to outlast starting the check and closing the module, or the close would no longer fall
// inside the request.
constexpr auto kSlowAnswer = std::chrono::milliseconds(1500);
constexpr auto kPatience = std::chrono::seconds(20);

// A file that cannot be opened reads as an empty string, so polling may begin before the worker
// has written anything.
std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The condition is tested before the clock, so it runs at least once and a success on the last
// round still counts. The steady clock keeps changes of the system time out of the limit.
template <typename Condition>
bool waitFor(Condition condition)
{
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class ModuleLifetimeTest : public testing::Test
{
protected:
    void SetUp() override
    {
        home = temporaryTestFolder("kqv-module-lifetime");
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home);
#ifdef _WIN32
        _putenv_s("USERPROFILE", home.string().c_str());
        cacheFile = home / "Documents" / "KorvaneQV" / "update-cache.txt";
#else
        setenv("XDG_DOCUMENTS_DIR", home.c_str(), 1);
        // A proxy named in the environment could draw the request away from the loopback server.
        for (const char* variable :
             {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY"})
            unsetenv(variable);
        cacheFile = home / "KorvaneQV" / "update-cache.txt";
        // The script has to fill the tls folder before slowServer() names the chain and key in it;
        // a non-zero exit ends the test here.
        ASSERT_EQ(std::system(("bash '" KQV_CERTIFICATE_SCRIPT "' '" + (home / "tls").string() +
                               "' >/dev/null")
                                  .c_str()),
                  0);
#endif
    }
    void TearDown() override
    {
        // With an error code the removal does not throw when a file cannot be deleted.
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    }

    std::unique_ptr<LoopbackHttpServer> slowServer()
    {
        auto handler = [](const auto&)
        {
            LoopbackHttpServer::Reply reply =
                LoopbackHttpServer::status(200, R"({"version":"9.9","notes":"after unload"})");
            reply.delay = kSlowAnswer;
            return reply;
        };
#ifdef _WIN32
        return std::make_unique<LoopbackHttpServer>(handler);
#else
        return std::make_unique<LoopbackHttpServer>(
            handler, LoopbackHttpServer::Certificate{home / "tls" / "loopback.pem",
                                                     home / "tls" / "loopback.key"});
#endif
    }

    bool answerStored()
    {
        // The line break belongs to the match: 9.9.1 or a line cut short does not pass for 9.9.
        return readFile(cacheFile).find("version=9.9\n") != std::string::npos;
    }

    std::filesystem::path home;
    std::filesystem::path cacheFile;
};

#ifdef _WIN32
TEST_F(ModuleLifetimeTest, TheWorkerHoldsTheModuleUntilItHasFinished)
{
    auto server = slowServer();
    HMODULE module = LoadLibraryW(L"kqv_update_probe.dll");
    ASSERT_NE(module, nullptr);
    auto start = reinterpret_cast<StartCheck>(
        reinterpret_cast<void*>(GetProcAddress(module, "kqvProbeStartCheck")));
    ASSERT_NE(start, nullptr);
    ASSERT_EQ(start("127.0.0.1", server->port(), 0, ""), 1);
    ASSERT_TRUE(FreeLibrary(module));

    // The test has given up its own reference and this call adds none, so a handle here means that
    // something else holds the module.
    EXPECT_NE(GetModuleHandleW(L"kqv_update_probe.dll"), nullptr);
    EXPECT_TRUE(waitFor([&] { return answerStored(); }));
    EXPECT_TRUE(waitFor([] { return GetModuleHandleW(L"kqv_update_probe.dll") == nullptr; }));
}
#else
TEST_F(ModuleLifetimeTest, AModuleClosedDuringACheckStaysLoadedUntilTheProcessEnds)
{
    auto server = slowServer();
    void* module = dlopen(KQV_PROBE_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto start = reinterpret_cast<StartCheck>(dlsym(module, "kqvProbeStartCheck"));
    ASSERT_NE(start, nullptr);
    const std::string authority = (home / "tls" / "test-ca.pem").string();
    ASSERT_EQ(start("127.0.0.1", server->port(), 1, authority.c_str()), 1);
    ASSERT_EQ(dlclose(module), 0);

    // Still mapped although the host's only handle is gone: the worker runs on in place.
    void* still = dlopen(KQV_PROBE_MODULE, RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD gives a handle only for a library that is already loaded. That handle counts as
    // a new reference, so it is closed again below.
    EXPECT_NE(still, nullptr);
    if (still != nullptr)
        dlclose(still);
    EXPECT_TRUE(waitFor([&] { return answerStored(); }));
    EXPECT_EQ(server->requests().size(), 1u);
    // Let the worker return from its last call into the module before the test ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}
#endif

} // namespace
