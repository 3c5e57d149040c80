// Calibration lookups of the template media and their trace lines.
#include "calibration.h"
#include "capture.h"
#include "pacing.h"
#include "state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>

using testsupport::CaptureFd;

namespace {

// What one lookup gave: its result and the trace it wrote, split into lines.
struct Lookup {
    double value;
    std::vector<std::string> lines;
};

// The job whose calibration lookups are traced on standard error.
StdoutSink sink;
// Built from sink, so it has to stay below it: objects in one file are initialised in order of
// declaration. All tests here share it, so a field changed by one carries over to the next unless
// it is put back.
FilterState job(sink);

Lookup Look(std::string_view name, int mode) {
    // Capturing starts right before the call, so the lines counted below are those of this lookup
    // alone.
    CaptureFd err(2);
    const double value = GetSpecial(job, name, mode);
    std::istringstream in(err.Finish());
    Lookup lookup{value, {}};
    for (std::string line; std::getline(in, line);)
        lookup.lines.push_back(line);
    return lookup;
}

class CalibrationTest : public ::testing::Test {
  protected:
    void SetUp() override { job.TemplateMode = 1; }
    // Runs after a failed assertion too, so a test that sets the mode to 0 cannot silence the
    // lookups of later ones.
    void TearDown() override { job.TemplateMode = 1; }
};

TEST_F(CalibrationTest, FirstRowMatchesAfterOneComparison) {
    Lookup l = Look("A30252", 0);
    EXPECT_DOUBLE_EQ(l.value, 4.63);
    EXPECT_THAT(l.lines, ::testing::ElementsAre("DEBUG: (A30252,A30252)",
                                                "DEBUG: special mode is 0 and special = 4.630000"));
}

// 43 comparison lines, one per table row, and the result line make 44: index 1 is the second row,
// index 42 the last.
TEST_F(CalibrationTest, LastRowMatchesAfterEveryComparison) {
    Lookup l = Look("A1744907", 3);
    EXPECT_DOUBLE_EQ(l.value, 1.5);
    ASSERT_EQ(l.lines.size(), 44u);
    EXPECT_EQ(l.lines[1], "DEBUG: (A1744907,A30320)");
    EXPECT_EQ(l.lines[42], "DEBUG: (A1744907,A1744907)");
    EXPECT_EQ(l.lines[43], "DEBUG: special mode is 3 and special = 1.500000");
}

// Near misses of the first row: other case, one character more, one less, nothing, another prefix.
// Each runs through the whole table and ends with 0.
TEST_F(CalibrationTest, NamesAreComparedWholeAndCaseSensitively) {
    for (std::string_view name : {"a30252", "A30252X", "A3025", "", "LW30252"}) {
        Lookup l = Look(name, 0);
        EXPECT_EQ(l.value, 0) << name;
        ASSERT_EQ(l.lines.size(), 44u) << name;
        EXPECT_EQ(l.lines.back(), "DEBUG: special mode is 0 and special = 0.000000");
    }
}

TEST_F(CalibrationTest, EachModeReadsItsColumn) {
    struct Row {
        const char *name;
        double gap, offset, top, bottom;
    };
    // A30332 has four different values, so two swapped columns would show.
    const Row rows[] = {
        {"A30374", 3.0, 0, 0, 0},     {"A99016V", 4.95, 6.2, 0.98, 0.97},
        {"A30332", 12.0, 4.0, 5.7, 3.3}, {"A14681", 12.85, 2.5, 4.95, 4.9},
        {"A30256", 4.3, 1.5, 0.6, 1.0},
    };
    for (const Row &r : rows) {
        EXPECT_DOUBLE_EQ(Look(r.name, 0).value, r.gap) << r.name;
        EXPECT_DOUBLE_EQ(Look(r.name, 1).value, r.offset) << r.name;
        EXPECT_DOUBLE_EQ(Look(r.name, 2).value, r.top) << r.name;
        EXPECT_DOUBLE_EQ(Look(r.name, 3).value, r.bottom) << r.name;
    }
}

// A30320 is the second row, hence two comparisons and the result line; the mode does not stop the
// search.
TEST_F(CalibrationTest, UnknownModeGivesZeroAfterTheComparisonsUpToTheMatch) {
    for (int mode : {4, -1}) {
        Lookup l = Look("A30320", mode);
        EXPECT_EQ(l.value, 0);
        ASSERT_EQ(l.lines.size(), 3u);
        EXPECT_EQ(l.lines[2],
                  "DEBUG: special mode is " + std::to_string(mode) + " and special = 0.000000");
    }
}

TEST_F(CalibrationTest, TemplateModeZeroSwitchesLookupsOffSilently) {
    job.TemplateMode = 0;
    Lookup l = Look("A30252", 0);
    EXPECT_EQ(l.value, 0);
    EXPECT_TRUE(l.lines.empty());
}

// The set drops repeats, so a duplicated name would give fewer than 43. The 44 lines expected
// above depend on this count.
TEST_F(CalibrationTest, TableHoldsFortyThreeDistinctNames) {
    std::set<std::string_view> names;
    for (const auto &name : specialPaperList)
        names.insert(name);
    EXPECT_EQ(names.size(), 43u);
}

} // namespace
