// The administration requests the queue tools send to the local scheduler.
// Each goes over a connection that the caller opened and still owns.
#pragma once

#include "handles.h"

#include <cstddef>

namespace thermkit {

// Host name written into queue URIs; the scheduler takes it as itself.
inline constexpr const char *kLoopbackHost = "localhost";

// The scheduler's name for a queue created under this table name: a space
// becomes "_" (see new_modify_request). Cut to fit size (> 0).
void scheduler_queue_name(const char *table_name, char *name, std::size_t size) noexcept;

// A new connection to the scheduler the client configuration names
// (CUPS_SERVER, client.conf); null if it cannot be opened, with errno
// saying why.
HttpPtr connect_scheduler() noexcept;

// True if the last request's status is above successful-ok-conflicting.
bool last_request_failed() noexcept;

// The queue's printer-type (0 when the scheduler reports none); leaves the
// queue's printer URI, or its class URI for a class, in uri.
int get_printer_type(http_t *http, const char *name, char *uri, std::size_t urisize) noexcept;

// A CUPS-Add-Modify-Printer request for the queue (CUPS-Add-Modify-Class for
// a class) with its printer-uri and requesting-user-name; null when out of
// memory.
IppPtr new_modify_request(http_t *http, const char *name) noexcept;

// Creates or modifies the queue so that it is idle and accepting jobs.
// 0 on success; 1 after printing the scheduler's reason.
int enable_printer(http_t *http, const char *name) noexcept;

// Deletes the queue. 0 on success, 1 on failure; prints nothing.
int delete_printer(http_t *http, const char *name) noexcept;

} // namespace thermkit
