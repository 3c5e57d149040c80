// Who may change the application's settings: root, the server's own user
// and the members of the administrators' group. On the local socket and on
// loopback TCP the kernel names the caller; anyone else (another local
// user, or any caller from another host) logs in through PAM. Printing is
// open to everyone who reaches the server. There is no built-in password.
#pragma once

#include <pappl/pappl.h>

#include <string>

namespace thermkit::app {

// The PAM service and the group that remote changes need when the server
// is given neither auth-service nor admin-group.
inline constexpr const char *kDefaultAuthService = "thermkit";
inline constexpr const char *kDefaultAdminGroup = "lpadmin";

// Loopback addresses (127.0.0.0/8, ::1, IPv4 loopback mapped into IPv6)
// and local sockets.
bool IsLocalAddress(const http_addr_t *address);

// PAPPL's authentication callback for the "Basic" scheme: print jobs (no
// group) and administrators the kernel names pass; others need a user name
// and password that the PAM service accepts, of root, the server's user, or
// a user whose primary or supplementary group is the admin group.
// service points to the PAM service name and lives as long as the system.
// It stands in for PAPPL 1.3.1's own check, which once a PAM service is set
// asks loopback clients for a login too, and sees only a user's primary
// group.
http_status_t AuthCallback(pappl_client_t *client, const char *group, gid_t groupid, void *service);

} // namespace thermkit::app
