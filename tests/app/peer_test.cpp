// Who is at the other end of a connection, as the kernel says: the peer of
// a local socket, the owner of the client's end of a loopback TCP
// connection, and nobody once the client has closed its end (its socket is
// then the kernel's, reported as root's) or for a connection from elsewhere.
#include "peer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace thermkit::app {
namespace {

struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0)
            close(fd);
    }
};

// A listening socket on a free port of the loopback address.
int Listen(int family, sockaddr_storage &address, socklen_t &length) {
    const int s = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::memset(&address, 0, sizeof address);
    if (family == AF_INET) {
        auto &four = reinterpret_cast<sockaddr_in &>(address);
        four.sin_family = AF_INET;
        four.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof four;
    } else {
        auto &six = reinterpret_cast<sockaddr_in6 &>(address);
        six.sin6_family = AF_INET6;
        six.sin6_addr = in6addr_loopback;
        length = sizeof six;
    }
    if (bind(s, reinterpret_cast<sockaddr *>(&address), length) != 0 || listen(s, 4) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        ADD_FAILURE() << "cannot listen: " << std::strerror(errno);
    return s;
}

TEST(AppPeer, ALoopbackClientIsItsSocketsOwnerUntilItClosesIt) {
    for (const int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
        sockaddr_storage address{};
        socklen_t length = 0;
        const Fd server(Listen(family, address, length));
        Fd client(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_EQ(connect(client.fd, reinterpret_cast<sockaddr *>(&address), length), 0);
        const Fd accepted(accept4(server.fd, nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_GE(accepted.fd, 0);
        EXPECT_EQ(PeerUid(accepted.fd), geteuid());

        // Closed, the client's end has no owner any more.
        close(client.fd);
        client.fd = -1;
        EXPECT_EQ(PeerUid(accepted.fd), std::nullopt);
    }
}

TEST(AppPeer, ALocalSocketsPeerIsItsProcesssUser) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const Fd a(pair[0]), b(pair[1]);
    EXPECT_EQ(PeerUid(a.fd), geteuid());
}

TEST(AppPeer, AnotherUsersLoopbackClientIsThatUser) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the client runs as another user";
    sockaddr_storage address{};
    socklen_t length = 0;
    const Fd server(Listen(AF_INET, address, length));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        const int s = setgid(65534) == 0 && setuid(65534) == 0
                          ? socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)
                          : -1;
        if (s >= 0 && connect(s, reinterpret_cast<sockaddr *>(&address), length) == 0) {
            char byte = 0;
            [[maybe_unused]] const ssize_t n = write(ready[1], "x", 1);
            // Held open until the test has looked.
            [[maybe_unused]] const ssize_t m = read(s, &byte, 1);
        }
        _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    const Fd accepted(accept4(server.fd, nullptr, nullptr, SOCK_CLOEXEC));
    EXPECT_EQ(PeerUid(accepted.fd), uid_t{65534});
    EXPECT_FALSE(IsAdministrator(uid_t{65534}, "thermkit-no-such-group"));
    EXPECT_TRUE(IsAdministrator(uid_t{0}, "thermkit-no-such-group"));
    shutdown(accepted.fd, SHUT_RDWR);
    waitpid(pid, nullptr, 0);
}

} // namespace
} // namespace thermkit::app
