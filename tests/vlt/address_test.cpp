// Address entry points of the security library: resolving names, numeric
// addresses and URLs, reading the results back and printing them.
#include <gtest/gtest.h>

#include "VLT_Crypto_Interface.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct Resolved {
    void* handle = nullptr;
    int rc = 0;
    int status = 12345;
    ~Resolved() {
        if (handle != nullptr) VLT_ResolveAddressFree(handle);
    }
};

void resolve(Resolved& r, const char* host) { r.rc = VLT_ResolveAddress(&r.handle, host, 0, 0, &r.status); }
void resolveUri(Resolved& r, const char* uri) { r.rc = VLT_ResolveAddressFromURI(&r.handle, uri, 0, &r.status); }

bool isNoAddress(const sockaddr_storage& a) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&a);
    for (std::size_t i = 0; i < sizeof a; ++i)
        if (bytes[i] != 0xFF) return false;
    return a.ss_family == VLT_AF_NONE;
}

std::string text(const sockaddr_storage& a) {
    char buffer[1025];
    buffer[0] = '\0';
    EXPECT_EQ(VLT_GetAddressAsText(&a, buffer, sizeof buffer), VLT_S_OK);
    return buffer;
}

int port(const sockaddr_storage& a) {
    if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
    return -1;
}

std::string lastThreadError() {
    char* detail = nullptr;
    // Handle 0 is never a connection, so the calling thread's last error answers.
    EXPECT_EQ(VLT_CryptoGetLastErrorDetails(0, 0, &detail), VLT_S_OK);
    std::string result = detail != nullptr ? detail : "";
    VLT_CryptoFree(detail, 0);
    return result;
}

sockaddr_storage first(Resolved& r) {
    sockaddr_storage a;
    std::memset(&a, 0, sizeof a);
    EXPECT_EQ(VLT_GetAddress(r.handle, 0, &a), VLT_S_OK);
    return a;
}

TEST(Resolve, NumericBracketedAndNamedHosts) {
    const struct {
        const char* host;
        int family;  // 0: either
        const char* text;
    } rows[] = {{"127.0.0.1", AF_INET, "127.0.0.1"}, {"::1", AF_INET6, "::1"}, {"[::1]", AF_INET6, "::1"},
                {"localhost", 0, nullptr}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.host);
        Resolved r;
        resolve(r, row.host);
        EXPECT_EQ(r.rc, VLT_S_OK);
        EXPECT_EQ(r.status, 0);
        sockaddr_storage a = first(r);
        EXPECT_TRUE(row.family == 0 || a.ss_family == row.family) << a.ss_family;
        EXPECT_EQ(port(a), 0);
        std::string t = text(a);
        EXPECT_TRUE(row.text != nullptr ? t == row.text : (t == "127.0.0.1" || t == "::1")) << t;
    }
}

TEST(Resolve, FailuresStillGiveAHandleWithNoAddress) {
    for (const char* host : {"no-such-host.invalid", "", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(host != nullptr ? host : "(null)");
        Resolved r;
        resolve(r, host);
        EXPECT_NE(r.status, 0);
        ASSERT_NE(r.handle, nullptr);
        sockaddr_storage a;
        std::memset(&a, 0, sizeof a);
        EXPECT_LT(VLT_GetAddress(r.handle, 0, &a), 0);
        EXPECT_TRUE(isNoAddress(a));
    }
    Resolved r;
    resolve(r, "no-such-host.invalid");
    EXPECT_EQ(r.rc, VLT_E_RESOLVE);
    EXPECT_NE(lastThreadError().find("no-such-host.invalid"), std::string::npos) << lastThreadError();
    sockaddr_storage a;
    VLT_GetAddress(r.handle, 0, &a);
    EXPECT_EQ(text(a), "255.255.255.255");
}

TEST(GetAddress, OutOfRangeAndNullHandleGiveNoAddress) {
    Resolved r;
    resolve(r, "127.0.0.1");
    for (auto [handle, index] : {std::pair<void*, int>{r.handle, 7}, {r.handle, -1}, {nullptr, 0}}) {
        sockaddr_storage a;
        std::memset(&a, 0, sizeof a);
        EXPECT_LT(VLT_GetAddress(handle, index, &a), 0) << index;
        EXPECT_TRUE(isNoAddress(a)) << index;
    }
    EXPECT_LT(VLT_GetAddress(r.handle, 0, nullptr), 0);
}

struct UriCase {
    const char* uri;
    int family;
    int port;
    const char* text;
};

TEST(ResolveUriForms, HostAndPort) {
    const UriCase cases[] = {
        {"https://127.0.0.1/service", AF_INET, 443, "127.0.0.1"},
        {"http://127.0.0.1", AF_INET, 80, "127.0.0.1"},
        {"HTTPS://127.0.0.1/", AF_INET, 443, "127.0.0.1"},
        {"https://127.0.0.1:8443/a/b?c=d#e", AF_INET, 8443, "127.0.0.1"},
        {"http://127.0.0.1:/x", AF_INET, 80, "127.0.0.1"},
        {"https://[::1]:9443/soap", AF_INET6, 9443, "::1"},
        {"https://[::1]/soap", AF_INET6, 443, "::1"},
        {"http://[::1]", AF_INET6, 80, "::1"},
        {"http://user:secret@127.0.0.1:8080/p", AF_INET, 8080, "127.0.0.1"},
        {"https://user@[::1]:1234", AF_INET6, 1234, "::1"},
        {"soap+tls://127.0.0.1:7000", AF_INET, 7000, "127.0.0.1"},
        {"https://user@localhost/path", 0, 443, nullptr},
    };
    for (const UriCase& c : cases) {
        SCOPED_TRACE(c.uri);
        Resolved r;
        resolveUri(r, c.uri);
        ASSERT_EQ(r.status, 0) << lastThreadError();
        EXPECT_EQ(r.rc, VLT_S_OK);
        sockaddr_storage a = first(r);
        // Family 0 and no text: localhost, which may be either family.
        EXPECT_TRUE(c.family == 0 || a.ss_family == c.family) << a.ss_family;
        EXPECT_EQ(port(a), c.port);
        EXPECT_TRUE(c.text == nullptr || text(a) == c.text) << text(a);
    }
}

TEST(ResolveUriForms, BadFormsFailWithAHandleAndNoAddress) {
    const char* const bad[] = {
        "127.0.0.1:443", "", "ftp://127.0.0.1/", "https://[::1",
        "https://::1:80/", "https://127.0.0.1:99999/", "https://127.0.0.1:0/", "https://127.0.0.1:8o/",
        "https://:443/", "https:///path", "1http://host/", "https://no-such-host.invalid/"};
    for (const char* uri : bad) {
        SCOPED_TRACE(uri);
        Resolved r;
        resolveUri(r, uri);
        EXPECT_NE(r.status, 0);
        EXPECT_LT(r.rc, 0);
        ASSERT_NE(r.handle, nullptr);
        sockaddr_storage a;
        EXPECT_LT(VLT_GetAddress(r.handle, 0, &a), 0);
        EXPECT_TRUE(isNoAddress(a));
        EXPECT_FALSE(lastThreadError().empty());
    }
}

TEST(ResolveUriForms, NullUriFailsWithAHandleAndPasswordsStayOutOfMessages) {
    Resolved none;
    resolveUri(none, nullptr);
    EXPECT_NE(none.status, 0);
    EXPECT_NE(none.handle, nullptr);
    Resolved r;
    resolveUri(r, "https://alice:s3cr3t@127.0.0.1:99999/");
    EXPECT_NE(r.status, 0);
    std::string detail = lastThreadError();
    EXPECT_NE(detail.find("99999"), std::string::npos) << detail;
    EXPECT_EQ(detail.find("s3cr3t"), std::string::npos) << detail;
}

TEST(AddressText, FormsBufferSizesAndRefusedFamilies) {
    sockaddr_storage a;
    std::memset(&a, 0, sizeof a);
    auto& a4 = reinterpret_cast<sockaddr_in&>(a);
    a4.sin_family = AF_INET;
    inet_pton(AF_INET, "10.1.2.3", &a4.sin_addr);
    a4.sin_port = htons(80);
    EXPECT_EQ(text(a), "10.1.2.3");
    char exact[9];  // "10.1.2.3" and its NUL
    EXPECT_EQ(VLT_GetAddressAsText(&a, exact, sizeof exact), VLT_S_OK);
    EXPECT_STREQ(exact, "10.1.2.3");
    char small[8];
    std::memset(small, 'x', sizeof small);
    EXPECT_LT(VLT_GetAddressAsText(&a, small, sizeof small), 0);
    EXPECT_EQ(small[0], '\0');
    EXPECT_LT(VLT_GetAddressAsText(&a, nullptr, 100), 0);
    EXPECT_LT(VLT_GetAddressAsText(&a, exact, 0), 0);

    std::memset(&a, 0, sizeof a);
    auto& a6 = reinterpret_cast<sockaddr_in6&>(a);
    a6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "2001:db8::1", &a6.sin6_addr);
    EXPECT_EQ(text(a), "2001:db8::1");

    std::memset(&a, 0xFF, sizeof a);
    EXPECT_EQ(text(a), "255.255.255.255");

    std::memset(&a, 0, sizeof a);
    char buffer[64] = "untouched";
    EXPECT_LT(VLT_GetAddressAsText(&a, buffer, sizeof buffer), 0);
    EXPECT_EQ(buffer[0], '\0');
    a.ss_family = 0xFFFE;
    EXPECT_LT(VLT_GetAddressAsText(&a, buffer, sizeof buffer), 0);
    EXPECT_LT(VLT_GetAddressAsText(nullptr, buffer, sizeof buffer), 0);
}

TEST(ResolveFree, NullIsFineAndTwiceIsRefused) {
    EXPECT_EQ(VLT_ResolveAddressFree(nullptr), VLT_S_OK);
    void* handle = nullptr;
    int status = -1;
    VLT_ResolveAddress(&handle, "127.0.0.1", 0, 0, &status);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(VLT_ResolveAddressFree(handle), VLT_S_OK);
    EXPECT_EQ(VLT_ResolveAddressFree(handle), VLT_E_INVALID_HANDLE);
    sockaddr_storage a;
    EXPECT_LT(VLT_GetAddress(handle, 0, &a), 0);
    EXPECT_TRUE(isNoAddress(a));
}

TEST(Resolve, ManyThreadsAtOnce) {
    std::vector<std::thread> threads;
    std::vector<int> good(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &good] {
            for (int i = 0; i < 50; ++i) {
                void* handle = nullptr;
                int status = -1;
                const char* host = (i % 3 == 0) ? "::1" : (i % 3 == 1) ? "127.0.0.1" : "localhost";
                VLT_ResolveAddress(&handle, host, 0, 0, &status);
                sockaddr_storage a;
                if (status == 0 && VLT_GetAddress(handle, 0, &a) == VLT_S_OK) ++good[t];
                VLT_ResolveAddressFree(handle);
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int g : good) EXPECT_EQ(g, 50);
}

}  // namespace
