// Which client addresses count as this machine's own: every loopback
// address, as IPv4, IPv6 and IPv4 mapped into IPv6, and local sockets; no
// other address, whatever its form.
#include "auth.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

namespace thermkit::app {
namespace {

http_addr_t Address(const char *text) {
    http_addr_t address{};
    if (std::strchr(text, ':')) {
        address.ipv6.sin6_family = AF_INET6;
        inet_pton(AF_INET6, text, &address.ipv6.sin6_addr);
    } else {
        address.ipv4.sin_family = AF_INET;
        inet_pton(AF_INET, text, &address.ipv4.sin_addr);
    }
    return address;
}

TEST(AppAuth, EveryLoopbackAddressAndLocalSocketIsLocalAndNothingElse) {
    struct Case {
        const char *address;
        bool local;
    };
    const Case cases[] = {
        {"127.0.0.1", true},          {"127.0.0.2", true},
        {"127.255.255.254", true},    {"::1", true},
        {"::ffff:127.0.0.1", true},   {"::ffff:127.9.8.7", true},
        {"10.213.0.1", false},        {"192.0.2.2", false},
        {"128.0.0.1", false},         {"126.255.255.255", false},
        {"::ffff:10.213.0.2", false}, {"::2", false},
        {"fe80::1", false},           {"::", false},
        {"0.0.0.0", false},
    };
    for (const Case &c : cases) {
        const http_addr_t address = Address(c.address);
        EXPECT_EQ(IsLocalAddress(&address), c.local) << c.address;
    }
    http_addr_t socket{};
    socket.un.sun_family = AF_LOCAL;
    EXPECT_TRUE(IsLocalAddress(&socket));
    EXPECT_FALSE(IsLocalAddress(nullptr));
}

} // namespace
} // namespace thermkit::app
