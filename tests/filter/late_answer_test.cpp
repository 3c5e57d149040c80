// The filter tests' printer: which of the filter's drain time-outs its own
// late answers explain. A run with such time-outs is run again; one with a
// time-out no late answer explains is the filter's, and stays as it is.
#include "late_answers.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

TEST(LateAnswers, OnlyASlowAnswerInTheReadOfTheLineOrTheOneBeforeExplainsIt) {
    struct Case {
        const char *what;
        std::vector<RequestRead> reads;
        std::optional<std::size_t> explained;
    };
    const Case cases[] = {
        {"no time-out", {{0, 0}, {0, 1}, {0, 0}}, 0},
        {"no time-out, no read", {}, 0},
        {"a line seen with the slow answer", {{0, 0}, {1, 1}, {1, 0}}, 1},
        {"a line seen one read after the slow answer", {{0, 1}, {1, 0}, {1, 0}}, 1},
        {"a line after the last request, whose answer was slow", {{0, 0}, {0, 1}, {1, 0}}, 1},
        {"a line seen two reads after the slow answer", {{0, 1}, {0, 0}, {1, 0}}, std::nullopt},
        {"a line without a slow answer", {{0, 0}, {1, 0}, {1, 0}}, std::nullopt},
        {"two lines for one slow answer", {{0, 0}, {2, 1}}, std::nullopt},
        {"a slow answer used up by the line before", {{1, 1}, {2, 0}}, std::nullopt},
        {"two slow answers of one read, their lines in the next", {{0, 2}, {2, 0}}, 2},
        {"one line of each, in turn", {{0, 1}, {1, 1}, {2, 1}, {3, 0}}, 3},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ExplainTimeOuts(c.reads), c.explained) << c.what;
}

} // namespace
