/*
 * Matches new time-out lines to slow answers, spending the previous read's before the current
 * read's.
 */
#include "late_answers.h"

#include <algorithm>

namespace testsupport {

std::optional<std::size_t> ExplainTimeOuts(const std::vector<RequestRead> &reads) {
    std::size_t seen = 0, explained = 0;
    std::size_t fromBefore = 0; // slow answers of the read before, not yet matched
    for (const RequestRead &read : reads) {
        std::size_t lines = read.timeOutsSeen - seen;
        seen = read.timeOutsSeen;
        const std::size_t early = std::min(lines, fromBefore);
        lines -= early;
        const std::size_t here = std::min(lines, read.slowAnswers);
        if (lines > here)
            return std::nullopt;
        explained += early + here;
        // Older leftovers expire here: with slowAnswers 1, 0, 0, a line first seen at the third
        // read gives nullopt.
        fromBefore = read.slowAnswers - here;
    }
    return explained;
}

} // namespace testsupport
