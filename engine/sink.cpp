/*
 * Gives the sinks and Format their printf forms: each collects its arguments and hands them to one
 * helper, which formats the text and passes it with its length to the caller's lambda.
 */
#include "sink.h"

#include "state.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

// Formats into a stack buffer, or a string when the text is longer.
template <class Use> void WithFormatted(const char *format, va_list args, Use use) {
    char buffer[512];
    va_list again;
    // The first vsnprintf uses up args, so a second pass needs its own copy, ended on both ways
    // out.
    va_copy(again, args);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    // On a formatting error use is not called: nothing is written or logged, and Format returns an
    // empty string.
    if (length < 0) {
        va_end(again);
        return;
    }
    // At most 511 characters fit beside the terminator; 600 take a string of 601, of which use
    // gets 600.
    if (static_cast<std::size_t>(length) < sizeof buffer) {
        use(buffer, static_cast<std::size_t>(length));
    } else {
        std::string text(static_cast<std::size_t>(length) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, again);
        use(text.data(), static_cast<std::size_t>(length));
    }
    va_end(again);
}

} // namespace

void LabelSink::Print(const char *format, ...) {
    va_list args;
    va_start(args, format);
    WithFormatted(format, args, [this](const char *text, std::size_t n) { Write(text, n); });
    va_end(args);
}

void LabelSink::Logf(LogLevel level, const char *format, ...) {
    va_list args;
    va_start(args, format);
    WithFormatted(format, args, [this, level](const char *text, std::size_t n) {
        Log(level, std::string_view(text, n));
    });
    va_end(args);
}

void LabelSink::Failf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    WithFormatted(format, args,
                  [this](const char *text, std::size_t n) { Fail(std::string_view(text, n)); });
    va_end(args);
}

std::string Format(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::string text;
    WithFormatted(format, args,
                  [&text](const char *chars, std::size_t n) { text.assign(chars, n); });
    va_end(args);
    return text;
}
