// Our log lines, formatted here and handed to PAPPL as one finished string:
// the PAPPL 1.3.1 of Debian 13 drops the integer arguments of the lines it
// formats itself ("canceled after  seconds."). The texts are truncated at
// 4 KiB.
#pragma once

#include <pappl/pappl.h>

namespace thermkit::app {

void LogSystem(pappl_system_t *system, pappl_loglevel_t level, const char *format, ...) noexcept
    __attribute__((format(printf, 3, 4)));
void LogPrinter(pappl_printer_t *printer, pappl_loglevel_t level, const char *format, ...) noexcept
    __attribute__((format(printf, 3, 4)));
void LogJob(pappl_job_t *job, pappl_loglevel_t level, const char *format, ...) noexcept
    __attribute__((format(printf, 3, 4)));
void LogClient(pappl_client_t *client, pappl_loglevel_t level, const char *format, ...) noexcept
    __attribute__((format(printf, 3, 4)));

} // namespace thermkit::app
