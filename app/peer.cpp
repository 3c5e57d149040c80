/*
 * Finds which user runs the process at the other end of a connected socket, and decides whether a
 * user may administer. PeerUid reads the credentials of a local socket directly; for TCP it
 * reduces both addresses to plain form, insists that both are loopback, and asks the kernel over
 * netlink who owns the client's socket. The IsAdministrator overloads meet in the one taking a
 * login name, which checks ids first and groups last. Failed lookups end as no value, false or an
 * empty name, so an unknown user gets no rights.
 */
#include "peer.h"

#include <arpa/inet.h>
#include <grp.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace thermkit::app {

namespace {

// Closes its descriptor on every return path. A negative one, from a socket call that failed, is
// held but not closed.
struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0)
            close(fd);
    }
    // A copy would close the same descriptor twice.
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
};

// An IPv4 address mapped into IPv6 as the IPv4 address it is.
void Unmap(sockaddr_storage &address) {
    if (address.ss_family != AF_INET6)
        return;
    const sockaddr_in6 six = *reinterpret_cast<const sockaddr_in6 *>(&address);
    if (!IN6_IS_ADDR_V4MAPPED(&six.sin6_addr))
        return;
    sockaddr_in four{};
    four.sin_family = AF_INET;
    four.sin_port = six.sin6_port;
    std::memcpy(&four.sin_addr, six.sin6_addr.s6_addr + 12, 4);
    std::memset(&address, 0, sizeof address);
    std::memcpy(&address, &four, sizeof four);
}

bool IsLoopback(const sockaddr_storage &address) {
    if (address.ss_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in *>(&address)->sin_addr.s_addr) >> 24) ==
               127;
    if (address.ss_family == AF_INET6)
        return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6 *>(&address)->sin6_addr);
    return false;
}

// Port and address stay in network order, as sock_diag expects. IPv4 fills only the first of the
// four words, so the caller must have zeroed the rest.
void Fill(const sockaddr_storage &address, __be16 &port, __be32 (&ip)[4]) {
    if (address.ss_family == AF_INET) {
        const auto &four = *reinterpret_cast<const sockaddr_in *>(&address);
        port = four.sin_port;
        std::memcpy(ip, &four.sin_addr, 4);
    } else {
        const auto &six = *reinterpret_cast<const sockaddr_in6 *>(&address);
        port = six.sin6_port;
        std::memcpy(ip, &six.sin6_addr, 16);
    }
}

// The kernel's owner of the TCP socket whose own end is peer and whose
// other end is local, asked through sock_diag. Only a socket that still
// has its file counts: one its client closed (an orphan, or in TIME-WAIT)
// is reported as root's.
std::optional<uid_t> LoopbackOwner(const sockaddr_storage &local, const sockaddr_storage &peer) {
    const Fd diag(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (diag.fd < 0)
        return std::nullopt;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST;
    ask.request.sdiag_family = static_cast<__u8>(peer.ss_family);
    ask.request.sdiag_protocol = IPPROTO_TCP;
    ask.request.idiag_states = ~0U;
    // The socket asked about is the client's, so its source is our peer and its destination our
    // own end: for a client on port 50000 connected to port 8000, sport is 50000 and dport 8000.
    Fill(peer, ask.request.id.idiag_sport, ask.request.id.idiag_src);
    Fill(local, ask.request.id.idiag_dport, ask.request.id.idiag_dst);
    // No cookie is known for the socket, so the kernel matches by addresses and ports alone.
    ask.request.id.idiag_cookie[0] = ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(diag.fd, &ask, sizeof ask, 0, reinterpret_cast<sockaddr *>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof ask))
        return std::nullopt;
    alignas(nlmsghdr) unsigned char answer[8192];
    const ssize_t length = recv(diag.fd, answer, sizeof answer, 0);
    if (length < static_cast<ssize_t>(NLMSG_LENGTH(sizeof(inet_diag_msg))))
        return std::nullopt;
    const auto *header = reinterpret_cast<const nlmsghdr *>(answer);
    // An error from the kernel arrives as a message of another type and ends here.
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return std::nullopt;
    const auto *found = static_cast<const inet_diag_msg *>(NLMSG_DATA(header));
    // The FIN-WAIT states count because a client that has shut down only its sending side may
    // still hold the socket open and read the reply.
    const bool open = found->idiag_inode != 0 && (found->idiag_state == TCP_ESTABLISHED ||
                                                  found->idiag_state == TCP_FIN_WAIT1 ||
                                                  found->idiag_state == TCP_FIN_WAIT2);
    if (!open || found->id.idiag_sport != ask.request.id.idiag_sport ||
        found->id.idiag_dport != ask.request.id.idiag_dport)
        return std::nullopt;
    return static_cast<uid_t>(found->idiag_uid);
}

} // namespace

// Leaves id untouched when it returns false, which it also does for a null or empty name.
bool GroupId(const char *name, gid_t &id) {
    std::vector<char> buffer(16384);
    group entry{};
    group *found = nullptr;
    if (!name || !*name || getgrnam_r(name, &entry, buffer.data(), buffer.size(), &found) != 0 ||
        !found)
        return false;
    id = found->gr_gid;
    return true;
}

std::optional<uid_t> PeerUid(int fd) {
    sockaddr_storage local{}, peer{};
    socklen_t localLength = sizeof local, peerLength = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localLength) != 0)
        return std::nullopt;
    if (local.ss_family == AF_UNIX) {
        ucred credentials{};
        socklen_t length = sizeof credentials;
        // The uid starts as 0, which is root's, so an answer that is incomplete or names no
        // process must not reach the return below.
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
            length != sizeof credentials || credentials.pid <= 0)
            return std::nullopt;
        return credentials.uid;
    }
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peerLength) != 0)
        return std::nullopt;
    Unmap(local);
    Unmap(peer);
    // Compared after Unmap, so a client that reaches an IPv6 socket over IPv4 is looked up as
    // IPv4.
    if (local.ss_family != peer.ss_family || !IsLoopback(peer) || !IsLoopback(local))
        return std::nullopt;
    return LoopbackOwner(local, peer);
}

std::string UserName(uid_t uid) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    return found->pw_name;
}

bool IsAdministrator(const std::string &user, const char *groupName) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (user.empty() || getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        !found)
        return false;
    // Compares ids, not names: any login name with uid 0 is root here. This comes before the group
    // lookup, so both users pass even when the group does not exist.
    if (found->pw_uid == 0 || found->pw_uid == geteuid())
        return true;
    gid_t admins = 0;
    if (!GroupId(groupName, admins))
        return false;
    if (found->pw_gid == admins)
        return true;
    std::vector<gid_t> groups(64);
    int count = static_cast<int>(groups.size());
    while (getgrouplist(user.c_str(), found->pw_gid, groups.data(), &count) < 0) {
        // When the list is too short, glibc puts the needed number in count: with 70 groups the
        // first call fails, count becomes 70 and the second call fits. If count did not grow, the
        // size is doubled so that the loop still advances.
        if (count <= static_cast<int>(groups.size()))
            count = static_cast<int>(groups.size()) * 2;
        groups.resize(static_cast<std::size_t>(count));
    }
    for (int i = 0; i < count; ++i)
        if (groups[static_cast<std::size_t>(i)] == admins)
            return true;
    return false;
}

bool IsAdministrator(uid_t uid, const char *group) {
    // Decided before any name lookup, so root and the server's user pass even without a passwd
    // entry. Any other uid without a name becomes an empty string, which the overload above
    // refuses.
    if (uid == 0 || uid == geteuid())
        return true;
    return IsAdministrator(UserName(uid), group);
}

} // namespace thermkit::app
