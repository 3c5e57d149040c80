// Which of the filter's drain time-outs a late answer of the test's printer
// explains, when the machine was too busy to run the printer in time.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace testsupport {

// One read of drain requests from the side channel.
struct RequestRead {
    std::size_t timeOutsSeen; // the filter's time-out lines seen by then, in all
    std::size_t slowAnswers;  // answers to these requests that may have come late
};

// The filter writes a drain's time-out line before its next request, so the
// line is seen by the read that holds the drain or by the next one, and
// only a slow answer in one of those two explains it. The last entry may
// count the lines after the last request (with no answers). The number of
// time-out lines, when slow answers explain every one; nullopt when the
// filter gave up on an answer that was in time.
std::optional<std::size_t> ExplainTimeOuts(const std::vector<RequestRead> &reads);

} // namespace testsupport
