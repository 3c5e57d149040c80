// The server's TLS credentials in a private folder of the application's
// own, not libcups's default (/etc/cups/ssl for root, which is read-only
// under the unit, and where a key made under umask 022 is readable by every
// user).
#pragma once

#include <string>

namespace thermkit::app {

// From now on the credentials are kept, and made when missing, in folder
// (made private: see PrivateDirectory). "" or why not.
std::string KeepCredentialsIn(const std::string &folder);

} // namespace thermkit::app
