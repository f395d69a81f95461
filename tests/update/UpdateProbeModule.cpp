#include "update/SystemUpdateServices.h"
#include "update/UpdateChecker.h"

// A stand-in for the plug-in module in the lifetime test: a shared library holding the product's
// checker, thread start and request, with the checker pointed at the test's server. A separate
// library because the plug-in module exports nothing but its entry functions.

#ifdef _WIN32
#define KQV_PROBE_EXPORT extern "C" __declspec(dllexport)
#else
#define KQV_PROBE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace
{

KorvaneQV::UpdateChecker& checkerFor(const char* host, unsigned port, bool secure,
                                     const char* authority)
{
    KorvaneQV::UpdateEndpoint endpoint;
    endpoint.host = host;
    endpoint.port = static_cast<std::uint16_t>(port);
    endpoint.secure = secure;
    endpoint.trustedCertificates = authority;
    // Kept for the module's life as the product's own checker is.
#ifdef _WIN32
    static KorvaneQV::SystemUpdateServices services{endpoint};
    static KorvaneQV::UpdateChecker checker{services};
    return checker;
#else
    static KorvaneQV::UpdateChecker* const checker =
        new KorvaneQV::UpdateChecker(*new KorvaneQV::SystemUpdateServices(endpoint));
    return *checker;
#endif
}

} // namespace

// Configures the checker as the editor does and asks for a check; 1 when a check is running.
KQV_PROBE_EXPORT int kqvProbeStartCheck(const char* host, unsigned port, int secure,
                                        const char* authority)
{
    KorvaneQV::UpdateChecker& checker = checkerFor(host, port, secure != 0, authority);
    checker.configure("korvaneqv", "1.1.0.0");
    checker.checkIfDue();
    return checker.getStatus().checked ? 0 : 1;
}
