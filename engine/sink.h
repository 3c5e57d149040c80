// Where the label engine sends the printer's bytes and what it has to say
// about the job: log lines with a level, progress, the reason a page fails,
// and the question whether the job goes on. Each front end says these its
// own way; only the CUPS filter's sink writes CUPS's status lines.
#pragma once

#include <cstddef>
#include <string_view>

enum class LogLevel {
    debug,       // a trace of the page's values
    unspecified, // a trace without level (the CUPS filter writes it unprefixed)
};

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

    // One log message, without level prefix or line end.
    virtual void Log(LogLevel level, std::string_view message) = 0;
    // The share of the page's rows sent so far, in percent.
    virtual void Progress(int percent) = 0;
    // Why the page cannot be printed; the job then fails.
    virtual void Fail(std::string_view reason) = 0;
    // True once the job was told to stop; asked before each row.
    virtual bool IsCanceled() const = 0;

    // printf into the printer's stream.
    void Print(const char *format, ...) __attribute__((format(printf, 2, 3)));
    // printf as one log message.
    void Logf(LogLevel level, const char *format, ...) __attribute__((format(printf, 3, 4)));
    // printf as the reason of a failure.
    void Failf(const char *format, ...) __attribute__((format(printf, 2, 3)));
};
