// One guard for every callback PAPPL calls: no exception crosses PAPPL's C
// frames. Whatever the callback throws is logged, fails its job (or the
// call), and the callback returns PAPPL's failure value.
#pragma once

#include <pappl/pappl.h>

#include <exception>
#include <utility>

namespace thermkit::app {

// Says what escaped callback `where`, in the job's log and message, the
// printer's, the system's or the client's log.
void ReportEscaped(pappl_job_t *job, const char *where, std::exception_ptr error) noexcept;
void ReportEscaped(pappl_printer_t *printer, const char *where, std::exception_ptr error) noexcept;
void ReportEscaped(pappl_system_t *system, const char *where, std::exception_ptr error) noexcept;
void ReportEscaped(pappl_device_t *device, const char *where, std::exception_ptr error) noexcept;
void ReportEscaped(pappl_client_t *client, const char *where, std::exception_ptr error) noexcept;

// In a build with the tests, a failure a test asked for in callback
// `where` (the file THERMKIT_TEST_FAIL names lists the callbacks to fail,
// one a line); nothing in any other build.
void InjectedFailure(const char *where);

// body() inside the guard; failure when it throws.
template <typename Target, typename Result, typename Body>
Result Guarded(Target *target, const char *where, Result failure, Body &&body) noexcept {
    try {
        InjectedFailure(where);
        return std::forward<Body>(body)();
    } catch (...) {
        ReportEscaped(target, where, std::current_exception());
        return failure;
    }
}

// The same for a callback that returns nothing.
template <typename Target, typename Body>
void GuardedVoid(Target *target, const char *where, Body &&body) noexcept {
    try {
        InjectedFailure(where);
        std::forward<Body>(body)();
    } catch (...) {
        ReportEscaped(target, where, std::current_exception());
    }
}

} // namespace thermkit::app
