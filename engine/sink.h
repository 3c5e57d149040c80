// Where the label engine sends the printer's bytes and its status lines.
#pragma once

#include <cstddef>

class LabelSink {
  public:
    virtual ~LabelSink() = default;

    // Bytes for the printer, in order.
    virtual void Write(const void *data, std::size_t size) = 0;
    // Passes on whatever Write has buffered.
    virtual void Flush() = 0;
    // The pause between pieces of the stream: flushes, then waits until the
    // printer's link has taken the bytes in (at most timeout seconds).
    virtual void Drain(double timeout) = 0;
    // One status line, prefix and line end included ("DEBUG: ...\n").
    virtual void Status(const char *line) = 0;

    // printf into the printer's stream.
    void Print(const char *format, ...) __attribute__((format(printf, 2, 3)));
    // printf as one status line.
    void Report(const char *format, ...) __attribute__((format(printf, 2, 3)));
};
