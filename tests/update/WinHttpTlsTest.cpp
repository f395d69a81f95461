#include "update/HttpRequest.h"
#include "update/VersionResponse.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <wincrypt.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

// The WinHTTP request over TLS under wine, against openssl servers that run-wine-tls-test.sh starts
// on 127.0.0.1 with certificates made for the run. The test authority is added to the wine
// prefix's root store for the run and removed again; wine checks names but not addresses in
// certificates, so the request goes to "localhost".

namespace
{

constexpr const char* kPath = "/api/version?product=korvaneqv";

std::string variable(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::uint16_t portOf(const char* name)
{
    return static_cast<std::uint16_t>(std::atoi(variable(name).c_str()));
}

bool underWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

class WinHttpTlsTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (!underWine())
            return;
        std::ifstream in(variable("KQV_TLS_AUTHORITY"), std::ios::binary);
        std::ostringstream pem;
        pem << in.rdbuf();
        const std::string text = pem.str();
        // The DER form is shorter than its base64 text.
        std::string der(text.size(), '\0');
        DWORD size = static_cast<DWORD>(der.size());
        if (text.empty() ||
            !CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()),
                                  CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()),
                                  &size, nullptr, nullptr))
            return;
        der.resize(size);
        HCERTSTORE store = openRootStore();
        // No context kept: the store writes the addition out only once it is closed for good.
        if (store != nullptr &&
            CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING,
                                             reinterpret_cast<const BYTE*>(der.data()), size,
                                             CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
            authority = der;
        if (store != nullptr)
            CertCloseStore(store, 0);
    }
    static void TearDownTestSuite()
    {
        if (authority.empty())
            return;
        HCERTSTORE store = openRootStore();
        PCCERT_CONTEXT added = CertCreateCertificateContext(
            X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(authority.data()),
            static_cast<DWORD>(authority.size()));
        if (store != nullptr && added != nullptr)
        {
            PCCERT_CONTEXT stored = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                               CERT_FIND_EXISTING, added, nullptr);
            if (stored != nullptr)
                CertDeleteCertificateFromStore(stored); // also frees it
        }
        if (added != nullptr)
            CertFreeCertificateContext(added);
        if (store != nullptr)
            CertCloseStore(store, 0);
        authority.clear();
    }

    static HCERTSTORE openRootStore()
    {
        return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER,
                             L"Root");
    }

    void SetUp() override
    {
        ASSERT_TRUE(underWine()) << "runs under wine only: it changes the root store";
        ASSERT_FALSE(authority.empty()) << "the test authority could not be trusted";
    }

    static KorvaneQV::UpdateEndpoint endpoint(const char* portVariable)
    {
        KorvaneQV::UpdateEndpoint endpoint;
        endpoint.host = "localhost";
        endpoint.port = portOf(portVariable);
        return endpoint;
    }

    static inline std::string authority; // DER, while it is in the root store
};

TEST_F(WinHttpTlsTest, AcceptsAServerOfTheTrustedAuthority)
{
    const KorvaneQV::HttpResult result =
        KorvaneQV::httpGet(endpoint("KQV_TLS_TRUSTED_PORT"), kPath);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.status, 200);
    KorvaneQV::ReleaseInfo release;
    EXPECT_EQ(KorvaneQV::interpretResponse(result.status, result.body, release),
              KorvaneQV::UpdateOutcome::release);
    EXPECT_EQ(release.version, "2.0");
}

TEST_F(WinHttpTlsTest, RefusesServersItCannotTrust)
{
    for (const char* port : {"KQV_TLS_STRANGER_PORT", "KQV_TLS_ELSEWHERE_PORT"})
    {
        SCOPED_TRACE(port);
        EXPECT_FALSE(KorvaneQV::httpGet(endpoint(port), kPath).ok);
    }
}

} // namespace
