/*
 * Each function formats its line into a stack buffer and passes the result to the matching PAPPL
 * log call, so no memory is allocated and no state is shared here.
 */
#include "log.h"

#include <cstdarg>
#include <cstdio>

namespace thermkit::app {

namespace {

using Text = char[4096];

// Taking the array by reference keeps sizeof at 4096; a pointer would give its own size. The 0 in
// the attribute says the arguments come as a va_list.
__attribute__((format(printf, 2, 0))) void Format(Text &text, const char *format,
                                                  va_list args) noexcept {
    std::vsnprintf(text, sizeof text, format, args);
}

} // namespace

void LogSystem(pappl_system_t *system, pappl_loglevel_t level, const char *format, ...) noexcept {
    Text text;
    va_list args;
    va_start(args, format);
    Format(text, format, args);
    va_end(args);
    // Through "%s", so a percent sign in the finished text is not read as a conversion.
    papplLog(system, level, "%s", text);
}

void LogPrinter(pappl_printer_t *printer, pappl_loglevel_t level, const char *format,
                ...) noexcept {
    Text text;
    va_list args;
    va_start(args, format);
    Format(text, format, args);
    va_end(args);
    papplLogPrinter(printer, level, "%s", text);
}

void LogJob(pappl_job_t *job, pappl_loglevel_t level, const char *format, ...) noexcept {
    Text text;
    va_list args;
    va_start(args, format);
    Format(text, format, args);
    va_end(args);
    papplLogJob(job, level, "%s", text);
}

void LogClient(pappl_client_t *client, pappl_loglevel_t level, const char *format, ...) noexcept {
    Text text;
    va_list args;
    va_start(args, format);
    Format(text, format, args);
    va_end(args);
    papplLogClient(client, level, "%s", text);
}

} // namespace thermkit::app
