#include "report.h"

#include "admin.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cups/cups.h>

namespace thermkit {

namespace {

bool is_refusal_for_rights(ipp_status_t status) {
    return status == IPP_STATUS_ERROR_FORBIDDEN || status == IPP_STATUS_ERROR_NOT_AUTHENTICATED ||
           status == IPP_STATUS_ERROR_NOT_AUTHORIZED ||
           status == IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED;
}

// The scheduler's address as the report names it.
void scheduler_address(char *server, std::size_t size) {
    const char *host = cupsServer(); // sets ippPort() from CUPS_SERVER first
    if (host[0] == '/')
        std::snprintf(server, size, "%s", host);
    else if (std::strchr(host, ':') && host[0] != '[')
        std::snprintf(server, size, "[%s]:%d", host, ippPort());
    else
        std::snprintf(server, size, "%s:%d", host, ippPort());
}

} // namespace

void Report::line(const char *action, const char *queue, const char *reason,
                  bool for_want_of_rights) noexcept {
    char server[1100];
    scheduler_address(server, sizeof server);
    std::fprintf(stderr, "%s: %s%s%s at %s failed: %s", tool_, action, queue ? " " : "",
                 queue ? queue : "", server, reason);
    if (for_want_of_rights)
        std::fprintf(stderr, " (run %s as root or as a member of the lpadmin group)", tool_);
    std::fputc('\n', stderr);
    ++failures_;
}

void Report::connection_failed(const char *action, const char *queue, int error) noexcept {
    char reason[256];
    std::snprintf(reason, sizeof reason, "cannot connect: %s", std::strerror(error));
    line(action, queue, reason, false);
}

void Report::request_failed(const char *action, const char *queue) noexcept {
    const ipp_status_t status = cupsLastError();
    // For a scheduler it could not reach libcups gives the text of whatever
    // errno was left ("Bad file descriptor"); a connection attempt of ours
    // gives the real reason.
    if (status == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE && !connect_scheduler()) {
        connection_failed(action, queue, errno);
        return;
    }
    line(action, queue, cupsLastErrorString(), is_refusal_for_rights(status));
}

void Report::failed(const char *action, const char *queue, const char *reason) noexcept {
    line(action, queue, reason, false);
}

void Report::note(const char *text) const noexcept {
    std::fprintf(stderr, "%s: %s\n", tool_, text);
}

} // namespace thermkit
