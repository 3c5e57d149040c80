// Output pacing: flush standard output and ask the backend, through the CUPS
// side channel, to drain what it has received.
#pragma once

#include "sink.h"

#include <csignal>

// Writes sendSize bytes of sendData (if any), flushes standard output and
// sends a drain request. Returns 1 when the backend answered OK, else 0.
int SendNowAndRead(const char *sendData, int sendSize, char *readData, int *preadSize,
                   double timetout);

// The filter's end of the label engine: the stream on standard output, a
// side-channel drain for each drain, and CUPS's status lines on standard
// error ("DEBUG:", "ERROR:", "ATTR: job-media-progress="), one write each.
class StdoutSink final : public LabelSink {
  public:
    void Write(const void *data, std::size_t size) override;
    void Flush() override;
    void Drain(double timeout) override;
    void Log(LogLevel level, std::string_view message) override;
    void Progress(int percent) override;
    void Fail(std::string_view reason) override;
    bool IsCanceled() const override { return canceled_ != 0; }

    // Safe in a signal handler: the job stops at its next question.
    void Cancel() { canceled_ = 1; }

  private:
    volatile sig_atomic_t canceled_ = 0;
};
