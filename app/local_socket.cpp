// PAPPL 1.3.1 lets every client of its local socket administer, before any
// authentication callback; the socket is mode 0777. Each connection it
// accepts there is shown to PAPPL as one from 127.0.0.1, so that PAPPL asks
// the authentication callback, which knows the caller by the socket's peer
// credentials (see auth.h). Linked into the program itself, this
// httpAcceptConnection is the one PAPPL calls.
#include <cups/cups.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace {

using Accept = http_t *(*)(int, int);

Accept LibcupsAccept() {
    static const Accept accept =
        reinterpret_cast<Accept>(dlsym(RTLD_NEXT, "httpAcceptConnection"));
    return accept;
}

} // namespace

extern "C" http_t *httpAcceptConnection(int fd, int blocking) {
    const Accept accept = LibcupsAccept();
    http_t *http = accept ? accept(fd, blocking) : nullptr;
    if (!http)
        return nullptr;
    if (http_addr_t *address = httpGetAddress(http); address && httpAddrFamily(address) == AF_LOCAL) {
        std::memset(address, 0, sizeof *address);
        address->ipv4.sin_family = AF_INET;
        address->ipv4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    return http;
}
