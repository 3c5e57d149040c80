// Output pacing: flush standard output and ask the backend, through the CUPS
// side channel, to drain what it has received.
#pragma once

#include "sink.h"

// Writes sendSize bytes of sendData (if any), flushes standard output and
// sends a drain request. Returns 1 when the backend answered OK, else 0.
int SendNowAndRead(const char *sendData, int sendSize, char *readData, int *preadSize,
                   double timetout);

// The filter's end of the label engine: the stream on standard output, a
// side-channel drain for each drain, status lines on standard error.
class StdoutSink final : public LabelSink {
  public:
    void Write(const void *data, std::size_t size) override;
    void Flush() override;
    void Drain(double timeout) override;
    void Status(const char *line) override;
};
