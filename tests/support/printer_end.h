// The printer's end of a filter run, on a thread of its own: it reads all
// the filter writes (standard output, standard error, the side channel) and
// answers the drains. It waits on nothing but the filter, so the producer's
// end (handing over input, watching the filter) never holds an answer back
// past the filter's 10 ms time-out; it runs ahead of other threads where the
// system allows it, and tells the answers a busy machine made late.
#pragma once

#include "filter_harness.h"
#include "late_answers.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class DrainPeer;

class PrinterEnd {
  public:
    using Clock = std::chrono::steady_clock;

    // Fills run.out, run.err and run.drains. Takes the side channel's
    // descriptor (-1: none); the other two stay the caller's and must
    // outlive Join().
    PrinterEnd(const FilterJob &job, int outFd, int errFd, int scFd, FilterRun &run,
               Clock::time_point deadline);
    PrinterEnd(const PrinterEnd &) = delete;
    PrinterEnd &operator=(const PrinterEnd &) = delete;
    ~PrinterEnd();

    // Starts the thread and returns once it serves the descriptors, before
    // the filter is started: however long a loaded machine takes to
    // schedule a new thread, or the producer after the fork, it is not
    // taken from the first drains' time-outs.
    void Start();
    // The filter runs as pid (-1: it could not be started).
    void Begin(pid_t pid);
    void Join();

    // What the producer's end may look at while the thread runs.
    bool Finished() const { return finished_.load(); }
    // The filter closed standard output, standard error and the side
    // channel (else the thread gave up on it: idle too long, or past the
    // deadline).
    bool Closed() const { return closed_.load(); }
    std::size_t OutBytes() const { return outBytes_.load(); }
    bool ReleaseSeen() const { return releaseSeen_.load(); } // job.releaseInputOn came
    bool ChannelOpen() const { return channelOpen_.load(); }
    bool AnswersSent() const { return answersSent_.load(); } // all but the held one
    // Readable whenever one of the above changed.
    int Changes() const { return changes_; }

    // Reads standard output past job.sigtermWhileBlockedAfter.
    void ResumeOutput();
    // Sends the held answer to the first drain; returns once it went.
    void SendHeldAnswer();
    // The producer handed over input: the filter is not idle.
    void NoteInput();

  private:
    void Loop();
    pid_t FilterPid();
    void ReadRequests(DrainPeer &peer, Clock::time_point lookedBefore);
    std::size_t TimeOutsSeen();
    void CountLateAnswers();
    void SendDue(DrainPeer &peer);
    void ReadOut();
    void ReadErr();
    void Publish(bool answersSent);
    void Notify();

    const FilterJob &job_;
    std::atomic<pid_t> pid_{0}; // 0 until Begin
    const int outFd_, errFd_;
    int scFd_;
    FilterRun &run_;
    const Clock::time_point deadline_;
    int changes_ = -1;  // eventfd: the thread tells the producer
    int commands_ = -1; // eventfd: the producer tells the thread
    std::thread thread_;

    // The thread's own.
    bool outOpen_ = true, errOpen_ = true, scOpen_;
    std::string request_;
    std::size_t scannedForRelease_ = 0;
    // Slow answers: sent 9 ms or more after their request came.
    std::vector<RequestRead> reads_;
    std::optional<std::size_t> closedAt_; // the read that closed the side channel
    std::size_t errScanned_ = 0, timeOuts_ = 0;

    std::atomic<bool> ready_{false}, finished_{false}, closed_{false}, releaseSeen_{false},
        channelOpen_, answersSent_{true}, stop_{false}, resume_{false}, sendHeld_{false},
        heldSent_{false};
    std::atomic<std::size_t> outBytes_{0};
    std::atomic<Clock::rep> lastInput_;
};

} // namespace testsupport
