// Where the printer application listens when nobody says: the loopback
// interface only.
#include "private_app.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace thermkit::apptest {
namespace {

// The local addresses of the sockets listening on a TCP port, from
// /proc/net/tcp and tcp6 ("0100007F:1F90" style, as the kernel writes them).
std::vector<std::string> ListeningAddresses(int port) {
    std::vector<std::string> found;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const auto colon = local.rfind(':');
            if (state != "0A" || colon == std::string::npos ||
                std::stoi(local.substr(colon + 1), nullptr, 16) != port)
                continue;
            found.push_back(local.substr(0, colon));
        }
    }
    return found;
}

bool Loopback(const std::string &hex) {
    if (hex.size() == 8) { // IPv4, in the machine's byte order
        const unsigned long address = std::stoul(hex, nullptr, 16);
        return (ntohl(static_cast<uint32_t>(address)) >> 24) == 127;
    }
    // IPv6 ::1, or a v4-mapped loopback address.
    return hex == "00000000000000000000000001000000" ||
           (hex.starts_with("0000000000000000FFFF0000") &&
            (ntohl(static_cast<uint32_t>(std::stoul(hex.substr(24), nullptr, 16))) >> 24) == 127);
}

TEST(Listening, WithoutAListenHostnameOnlyTheLoopbackInterfaceIsListenedOn) {
    PrivateApp app({"listen-hostname"});
    const std::vector<std::string> addresses = ListeningAddresses(app.port());
    ASSERT_FALSE(addresses.empty()) << "nothing listens on port " << app.port();
    for (const std::string &address : addresses)
        EXPECT_TRUE(Loopback(address)) << "listening on " << address;
}

TEST(Listening, LocalhostIsTheIpv4AndTheIpv6LoopbackAddress) {
    PrivateApp app({"listen-hostname=localhost"});
    const std::vector<std::string> addresses = ListeningAddresses(app.port());
    EXPECT_NE(std::find(addresses.begin(), addresses.end(), "0100007F"), addresses.end());
    EXPECT_NE(std::find(addresses.begin(), addresses.end(), "00000000000000000000000001000000"),
              addresses.end());
    // Both answer.
    for (const char *host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        http_t *http = httpConnect2(host, app.port(), nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1,
                                    10000, nullptr);
        ASSERT_NE(http, nullptr) << cupsLastErrorString();
        ipp_t *request = ippNewRequest(IPP_OP_GET_SYSTEM_ATTRIBUTES);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "system-uri", nullptr,
                     app.SystemUri().c_str());
        ipp_t *response = cupsDoRequest(http, request, "/ipp/system");
        EXPECT_NE(response, nullptr);
        EXPECT_EQ(response ? ippGetStatusCode(response) : IPP_STATUS_ERROR_INTERNAL, IPP_STATUS_OK);
        ippDelete(response);
        httpClose(http);
    }
}

// A misspelt server option or log level is said, not silently dropped; the
// server runs with the rest.
TEST(ServerOptions, AnUnknownNameIsSaidOnStandardErrorAndTheOthersApply) {
    PrivateApp app({"server-options=no-tls,multi-queue,no-tsl,web-interface"});
    std::ifstream in(app.dir() / "server.out");
    const std::string out{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(out.find("thermkit: Unknown server option \"no-tsl\" ignored."), std::string::npos)
        << out;
    EXPECT_EQ(out.find("\"no-tls\""), std::string::npos) << out;
    app.AddPrinter("known", "thermkit_lt-20"); // multi-queue still applies
}

} // namespace
} // namespace thermkit::apptest
