// Runs thermfilter as CUPS does: the filter arguments, the PPD variable, the
// raster on standard input or as a file, and a side channel on fd 4 whose
// other end plays the backend.
#pragma once

#include <cups/sidechannel.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

enum class DrainAnswer {
    status, // answer every drain request with `status`
    silent, // read requests, never answer
};

struct DrainRequest {
    std::size_t stdoutBytes; // bytes the filter had written before the request
    int command;             // side-channel command byte
    // It came before the answer to the request before it had been sent: the
    // filter had stopped waiting for that answer, or took another for it.
    bool early = false;
};

struct FilterJob {
    std::vector<std::string> arguments; // argv[1..]; empty: the usual five
    std::string options;                // argv[5] when arguments is empty
    std::optional<std::string> ppd;     // path for PPD; unset when empty
    std::optional<std::string> rasterFile; // 7th argument
    std::string stdinData;              // raster on standard input
    // Hand standard input over in pieces of at most this many bytes, each
    // once the filter has read the one before (a producer that writes slowly).
    std::optional<std::size_t> stdinPieceBytes;
    // Hold standard input back after this many bytes until standard output
    // holds releaseInputOn (a producer that waits for the printer).
    std::optional<std::size_t> holdInputAfter;
    std::string releaseInputOn;
    bool sideChannel = true;            // false: no fd 4 at all
    DrainAnswer answer = DrainAnswer::status;
    cups_sc_status_t status = CUPS_SC_STATUS_OK;
    // Close the side channel, unanswered, at this drain request (a backend
    // that goes away from it mid-job).
    std::optional<std::size_t> closeSideChannelAtDrain;
    // Answer each drain this long after it arrived or after the answer
    // before it went, whichever is later: a printer that drains one request
    // at a time. A drain the filter has reported as timed out when the next
    // one arrives is no longer answered, so a machine too loaded to answer in
    // time leaves no late answers behind.
    std::chrono::microseconds answerDelay{0};
    // Hold the answer to the first drain back, far past its time-out, and
    // send it once every other answer went and the filter is blocked reading
    // its held input (holdInputAfter), just before the input is released.
    bool answerFirstDrainLate = false;

    // SIGTERM once the filter has made this many drain requests (sent
    // before the answer to that request).
    std::optional<std::size_t> sigtermAtDrain;
    // SIGTERM once the filter has its handler installed, before any raster
    // byte is written to its standard input.
    bool sigtermBeforeInput = false;
    // Stop reading standard output once this many bytes arrived, send
    // SIGTERM while the filter is blocked writing, then read on.
    std::optional<std::size_t> sigtermWhileBlockedAfter;
};

struct FilterRun {
    int exitStatus = -1;    // -1 when killed by a signal
    std::string out;        // standard output
    std::string err;        // standard error
    std::vector<DrainRequest> drains;
    std::size_t EarlyDrains() const; // drains with early set
    // The filter's time-outs that late answers explain: the printer answers
    // at once, but sent each of these answers 9 ms or more after its
    // request, the machine too busy to run it. 0 when a time-out came
    // without such an answer: that one is the filter's own.
    std::size_t lateAnswers = 0;
    double seconds = 0;     // wall time of the run

    std::vector<std::string> ErrLines() const;
    std::size_t CountErr(const std::string &line) const;
    // Lines of standard error that begin with prefix.
    std::vector<std::string> ErrLinesStartingWith(const std::string &prefix) const;
    // The byte offsets at which the drains happened.
    std::vector<std::size_t> DrainOffsets() const;
};

// Runs the filter on the job. A run with late answers (see lateAnswers)
// does not show how the filter works with a printer that answers at once,
// as the job asks: it is run again, up to three runs in all.
FilterRun RunFilter(const FilterJob &job);

// Path of the filter under test.
std::string FilterPath();

} // namespace testsupport
