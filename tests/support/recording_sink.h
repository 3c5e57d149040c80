// The label engine in process: a sink that records what the engine says,
// and a job of pages run through it. Settings in, commands and bitmap out,
// without a filter process or a side channel.
#pragma once

#include "raster_writer.h"
#include "settings.h"
#include "sink.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class RecordingSink final : public LabelSink {
  public:
    struct DrainCall {
        std::size_t bytesBefore; // of out, when the drain came
        double timeout;
    };
    struct LogLine {
        LogLevel level;
        std::string message;
    };

    void Write(const void *data, std::size_t size) override;
    void Flush() override { flushes++; }
    void Drain(double timeout) override { drains.push_back({out.size(), timeout}); }
    void Log(LogLevel level, std::string_view message) override;
    void Progress(int percent) override { progress.push_back(percent); }
    void Fail(std::string_view reason) override { failures.emplace_back(reason); }
    // Says no to the first cancelAfter questions, then yes.
    bool IsCanceled() const override;

    // The stream cut at the drains: piece i is what was written between
    // drain i - 1 and drain i.
    std::vector<std::string> Pieces() const;
    // The messages of one level, in order.
    std::vector<std::string> Messages(LogLevel level) const;

    std::string out;
    std::vector<DrainCall> drains;
    std::vector<LogLine> log;
    std::vector<int> progress;
    std::vector<std::string> failures;
    std::size_t flushes = 0;
    std::optional<std::size_t> cancelAfter;
    mutable std::size_t questions = 0;
};

struct EngineJob {
    int model = 21;
    LabelSettings settings;
    std::vector<RasterPage> pages;
    std::optional<std::size_t> cancelAfter = {}; // is-canceled answers before yes
};

struct EngineRun {
    RecordingSink sink;
    int pagesBegun = 0;
    bool refused = false; // a page was refused; the job stopped there
};

// Runs the pages as a front end does: each page started, its rows added
// while it wants them, and finished; a refused page ends the job.
void RunEngine(const EngineJob &job, EngineRun &run);

} // namespace testsupport
