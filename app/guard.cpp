/*
 * Turns an exception caught by the guards in guard.h into a message for the object the callback
 * served. What rethrows it to find its type, and the ReportEscaped overload picked by the target's
 * type reports the text. InjectedFailure runs inside the guard's try before the body, so its throw
 * skips the body and is reported like a real failure.
 */
#include "guard.h"

#include "log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace thermkit::app {

namespace {

// What escaped, in words, without allocating.
const char *What(std::exception_ptr error) noexcept {
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc &) {
        return "out of memory";
    } catch (const std::exception &e) {
        return e.what();
    } catch (...) {
        return "an unknown error";
    }
}

} // namespace

void ReportEscaped(pappl_job_t *job, const char *where, std::exception_ptr error) noexcept {
    // The text may belong to the exception object, which error keeps alive for both uses below.
    const char *what = What(error);
    LogJob(job, PAPPL_LOGLEVEL_ERROR, "Internal error in %s: %s", where, what);
    papplJobSetMessage(job, "Unable to print the job: internal error in %s (%s).", where, what);
}

void ReportEscaped(pappl_printer_t *printer, const char *where, std::exception_ptr error) noexcept {
    LogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "Internal error in %s: %s", where, What(error));
}

void ReportEscaped(pappl_system_t *system, const char *where, std::exception_ptr error) noexcept {
    if (system)
        LogSystem(system, PAPPL_LOGLEVEL_ERROR, "Internal error in %s: %s", where, What(error));
    else // before the system, or where PAPPL gives none
        std::fprintf(stderr, "thermkit: Internal error in %s: %s\n", where, What(error));
}

void ReportEscaped(pappl_device_t *device, const char *where, std::exception_ptr error) noexcept {
    papplDeviceError(device, "Internal error in %s: %s", where, What(error));
}

void ReportEscaped(pappl_client_t *client, const char *where, std::exception_ptr error) noexcept {
    LogClient(client, PAPPL_LOGLEVEL_ERROR, "Internal error in %s: %s", where, What(error));
}

void InjectedFailure([[maybe_unused]] const char *where) {
#ifdef THERMKIT_TEST_HOOKS
    // The path is looked up once per process, but the file is read anew on each call, so its list
    // can change during a run.
    static const char *const list = std::getenv("THERMKIT_TEST_FAIL");
    if (!list || !*list)
        return;
    std::FILE *file = std::fopen(list, "r");
    if (!file)
        return;
    char line[128];
    bool asked = false;
    while (!asked && std::fgets(line, sizeof line, file)) {
        // Without a line end strcspn stops at the terminator, so an unended last line still
        // matches.
        line[std::strcspn(line, "\r\n")] = '\0';
        asked = std::strcmp(line, where) == 0;
    }
    // Closed before the throw, as unwinding would not close a plain FILE pointer.
    std::fclose(file);
    if (asked)
        throw std::runtime_error("a failure the test injected");
#endif
}

} // namespace thermkit::app
