#include "pacing.h"

#include <cups/sidechannel.h>
#include <poll.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

namespace {

// The side channel is the process's (fd 4), and so is what it owes: set
// when a drain timed out, whose answer may still come.
bool answerOwed = false;

// Waits, at most timeout seconds, for the answer a timed-out drain still
// owes, and drops it: taken by libcups for the answer to the next request,
// it would put every later drain of the job a step behind.
void DropOwedAnswer(double timeout) {
    if (!std::exchange(answerOwed, false))
        return;
    unsigned char late[4];
    pollfd channel{CUPS_SC_FD, POLLIN, 0};
    const int wait = static_cast<int>(std::ceil(timeout * 1000));
    if (poll(&channel, 1, wait) == 1 && (channel.revents & POLLIN))
        (void)!read(CUPS_SC_FD, late, sizeof late);
}

// Reads and drops whatever else the side channel holds now, without
// waiting: answers later still than the wait above.
// A peer that never stops sending cannot hold the filter here: at most a
// few reads, after which libcups sorts out what is left.
void DropLateAnswers() {
    unsigned char late[4096];
    pollfd channel{CUPS_SC_FD, POLLIN, 0};
    for (int reads = 0; reads < 32 && poll(&channel, 1, 0) == 1 && (channel.revents & POLLIN);
         reads++)
        if (read(CUPS_SC_FD, late, sizeof late) <= 0)
            break;
}

} // namespace

int SendNowAndRead(const char *sendData, int sendSize, char *readData, int *preadSize,
                   double timetout) {
    if (sendSize > 0 && sendData)
        fwrite(sendData, 1, static_cast<size_t>(sendSize), stdout);
    fflush(stdout);

    DropOwedAnswer(timetout);
    DropLateAnswers();
    cups_sc_status_t status =
        cupsSideChannelDoRequest(CUPS_SC_CMD_DRAIN_OUTPUT, readData, preadSize, timetout);
    if (status == CUPS_SC_STATUS_OK)
        return 1;
    answerOwed = status == CUPS_SC_STATUS_TIMEOUT;
    fprintf(stderr, "thermfilter:SendNowAndRead fail and status is %d\n", static_cast<int>(status));
    return 0;
}

void StdoutSink::Write(const void *data, std::size_t size) { fwrite(data, 1, size, stdout); }

void StdoutSink::Flush() { fflush(stdout); }

// RefreshNow's drain: nothing to send, no answer data expected.
void StdoutSink::Drain(double timeout) {
    char read[5];
    int readsize = 0;
    SendNowAndRead(nullptr, 0, read, &readsize, timeout);
}

namespace {

// One status line in one write, as CUPS reads them.
void StatusLine(std::string_view prefix, std::string_view text) {
    std::string line;
    line.reserve(prefix.size() + text.size() + 1);
    line.append(prefix).append(text).push_back('\n');
    fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace

void StdoutSink::Log(LogLevel level, std::string_view message) {
    StatusLine(level == LogLevel::debug ? "DEBUG: " : "", message);
}

void StdoutSink::Progress(int percent) {
    fprintf(stderr, "ATTR: job-media-progress=%d\n", percent);
}

void StdoutSink::Fail(std::string_view reason) {
    StatusLine("ERROR: ", reason);
}
