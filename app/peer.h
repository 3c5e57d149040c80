// Who is at the other end of a client's connection, where this machine's
// kernel knows it: on the local socket by its peer credentials, on a
// loopback TCP connection by the owner of the client's socket. Administration
// is for root, the server's own user (who started a private server) and the
// members of the administrators' group.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace thermkit::app {

// The user id of the process at the other end of fd: a local socket's peer,
// or the owner of the loopback TCP socket connected to fd. None when fd is
// any other connection or the owner is gone (a socket closed by its client
// has no owner any more).
std::optional<uid_t> PeerUid(int fd);

// Whether the user may administer: root, the server's own user, or a member
// (primary or supplementary) of the group.
bool IsAdministrator(uid_t uid, const char *group);
bool IsAdministrator(const std::string &user, const char *group);

// The id of the group of that name; false when there is none.
bool GroupId(const char *name, gid_t &id);

// The user's login name, "" when the id has none.
std::string UserName(uid_t uid);

} // namespace thermkit::app
