// The model tables keep the conventions the tools rely on, and the three
// matching rules treat the edge cases as designed.
#include "models.h"
#include "param_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace thermkit {
namespace {

// Holds the model tables to their layout rules and runs the removal, model and Wi-Fi matching
// rules over their rows. The table tests walk the columns directly. The rule tests name main rows
// by model text, which row_of_model turns into an index, while the Wi-Fi cases give fixed row
// numbers and so depend on that table's order. A make-and-model may match several rows for
// removal, so this helper collects every matching index in ascending order, and an expected list
// must name its models in table order.
std::vector<std::size_t> rows_matching_removal(std::string_view make_and_model) {
    std::vector<std::size_t> rows;
    for (std::size_t row = 0; row < kModelRowCount; ++row)
        if (removal_matches(make_and_model, row))
            rows.push_back(row);
    return rows;
}

// An unknown model records a failure without stopping the test, since the fatal macros need a
// function returning void. Row 0 is then only a valid index to go on with.
std::size_t row_of_model(std::string_view model) {
    for (std::size_t row = 0; row < kModelRowCount; ++row)
        if (cell_text(printerModels[row]) == model)
            return row;
    ADD_FAILURE() << "no row for " << model;
    return 0;
}

template <std::size_t N> void expect_padded(const std::array<Cell, N> &column) {
    for (const Cell &cell : column) {
        const std::size_t length = cell_text(cell).size();
        // Requires at least one NUL inside the cell. A failure returns from this helper alone, so
        // the caller still checks its remaining columns.
        ASSERT_LT(length, kCellSize);
        for (std::size_t i = length; i < kCellSize; ++i)
            EXPECT_EQ(cell[i], '\0') << cell.data();
    }
}

TEST(ModelTables, CellsAreTerminatedAndNulPadded) {
    expect_padded(printerModels);
    expect_padded(printerPPDs);
    expect_padded(printerNames);
    expect_padded(wifiPrinterURI);
    expect_padded(wifiPrinterPPD);
    expect_padded(wifiPrinterName);
}

TEST(ModelTables, ModelsAndQueueNamesAreUnique) {
    std::set<std::string_view> models, names;
    for (std::size_t row = 0; row < kModelRowCount; ++row) {
        // The second member is false when the text is already in the set, so the row printed is
        // the later of two duplicates.
        EXPECT_TRUE(models.insert(cell_text(printerModels[row])).second) << row;
        EXPECT_TRUE(names.insert(cell_text(printerNames[row])).second) << row;
    }
}

TEST(ModelTables, EachWifiRowSharesPpdAndQueueWithOneMainRow) {
    for (std::size_t wifi = 0; wifi < kWifiRowCount; ++wifi) {
        // Both cells must agree in the same main row. No twin fails the test just as two do.
        int twins = 0;
        for (std::size_t row = 0; row < kModelRowCount; ++row)
            twins += cell_text(printerPPDs[row]) == cell_text(wifiPrinterPPD[wifi]) &&
                     cell_text(printerNames[row]) == cell_text(wifiPrinterName[wifi]);
        EXPECT_EQ(twins, 1) << cell_text(wifiPrinterName[wifi]);
    }
}

TEST(ModelTables, HoldTheNamingConventions) {
    // Each flag stays true once some row shows the feature, so these ask for at least one example
    // in the table. The two expectations inside the loop hold for every row instead.
    bool space = false, parentheses = false, shared_ppd = false, other_base = false;
    for (std::size_t row = 0; row < kModelRowCount; ++row) {
        const std::string_view name = cell_text(printerNames[row]);
        space = space || name.find(' ') != std::string_view::npos;
        parentheses = parentheses || name.find('(') != std::string_view::npos;
        // Starting at row + 1 compares each pair once and never a row with itself, which would
        // make shared_ppd true at once.
        for (std::size_t other = row + 1; other < kModelRowCount; ++other)
            shared_ppd = shared_ppd || printerPPDs[row] == printerPPDs[other];
        const std::string_view ppd = cell_text(printerPPDs[row]);
        // Dropping four characters removes ".ppd": "Thermkit LT-100 Series.ppd" leaves "Thermkit
        // LT-100 Series", which is not the model "Thermkit LT-100".
        other_base = other_base || ppd.substr(0, ppd.size() - 4) != cell_text(printerModels[row]);
        EXPECT_TRUE(ppd.ends_with(".ppd")) << ppd;
        EXPECT_EQ(ppd.find('/'), std::string_view::npos) << "a file name, no directory";
    }
    EXPECT_TRUE(space);
    EXPECT_TRUE(parentheses);
    EXPECT_TRUE(shared_ppd);
    EXPECT_TRUE(other_base);
}

TEST(CellText, ReadsA49CharacterCellWholeAndNeverPastTheCell) {
    // Zeroed first, so a NUL follows the 49 copied characters.
    Cell full{};
    const std::string text(49, 'x');
    std::copy(text.begin(), text.end(), full.begin());
    EXPECT_EQ(cell_text(full), text);

    // With no NUL anywhere, the length must come from the cell's size and not from a search for
    // the end.
    Cell unterminated;
    unterminated.fill('y');
    EXPECT_EQ(cell_text(unterminated).size(), kCellSize);
}

struct RemovalCase {
    std::string make_and_model;
    std::vector<std::string> models_of_matching_rows;
};

// Cuts the text at 40 characters, which keeps the 5000-character case readable in test output.
void PrintTo(const RemovalCase &c, std::ostream *os) {
    *os << '"' << c.make_and_model.substr(0, 40) << (c.make_and_model.size() > 40 ? "...\"" : "\"");
}

class RemovalRule : public ::testing::TestWithParam<RemovalCase> {};

// Comparing whole vectors also fails on an extra row or a different order.
TEST_P(RemovalRule, MatchesTheseRows) {
    std::vector<std::size_t> expected;
    for (const std::string &model : GetParam().models_of_matching_rows)
        expected.push_back(row_of_model(model));
    EXPECT_EQ(rows_matching_removal(GetParam().make_and_model), expected);
}

// The five cases with an empty list show that the comparison is exact: other case, a trailing
// space, an added ".ppd", an empty string and an overlong one match no row.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemovalRule,
    ::testing::Values(RemovalCase{"Thermkit LT-21", {"Thermkit LT-21"}},
                      // Model cell of one row, PPD base name of another: both rows.
                      RemovalCase{"Thermkit LT-20", {"Thermkit LT-20", "Thermkit LT-20 Office"}},
                      // PPD base name only.
                      RemovalCase{"Thermkit LT-100 Series", {"Thermkit LT-100"}},
                      RemovalCase{"thermkit lt-21", {}}, RemovalCase{"Thermkit LT-21 ", {}},
                      RemovalCase{"Thermkit LT-21.ppd", {}}, RemovalCase{"", {}},
                      RemovalCase{std::string(5000, 'T'), {}}),
    thermkit_test::Numbered());

TEST(ModelRule, NeedsTheModelCellItself) {
    EXPECT_TRUE(model_matches("Thermkit LT-104 HR", row_of_model("Thermkit LT-104 HR")));
    // The first name does match a row under the removal rule, through its PPD name; here no row
    // may accept it.
    for (std::size_t row = 0; row < kModelRowCount; ++row) {
        EXPECT_FALSE(model_matches("Thermkit LT-100 Series", row)) << "PPD name is no model";
        EXPECT_FALSE(model_matches("THERMKIT LT-104 HR", row));
    }
}

struct WifiCase {
    std::string uri;
    int row; // -1: none
};

void PrintTo(const WifiCase &c, std::ostream *os) {
    *os << c.uri;
}

class WifiRule : public ::testing::TestWithParam<WifiCase> {};

// Every row is tested, so a second match fails too. With -1 the right-hand side is false for each
// row, which demands no match at all.
TEST_P(WifiRule, MatchesThisRow) {
    for (std::size_t row = 0; row < kWifiRowCount; ++row)
        EXPECT_EQ(wifi_matches(GetParam().uri, row), static_cast<int>(row) == GetParam().row)
            << GetParam().uri << " row " << row;
}

// Decoded, the first URI names "Thermkit LT-22 Wi-Fi [ab12]", so a bracketed suffix after the name
// is accepted. The last three fail on the scheme, on the case of "WI-FI" and on the missing
// "Wi-Fi".
INSTANTIATE_TEST_SUITE_P(
    Cases, WifiRule,
    ::testing::Values(
        WifiCase{"dnssd://Thermkit%20LT-22%20Wi-Fi%20%5Bab12%5D._pdl-datastream._tcp.local/", 2},
        WifiCase{"dnssd://Thermkit%20LT-121%20Wi-Fi._pdl-datastream._tcp.local/", 7},
        WifiCase{"socket://Thermkit%20LT-22%20Wi-Fi%20%5Bab12%5D.local/", -1},
        WifiCase{"dnssd://Thermkit%20LT-22%20WI-FI._pdl-datastream._tcp.local/", -1},
        WifiCase{"dnssd://Thermkit%20LT-22._pdl-datastream._tcp.local/", -1}),
    thermkit_test::Numbered());

} // namespace
} // namespace thermkit
