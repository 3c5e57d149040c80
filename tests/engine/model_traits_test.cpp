// The table of model traits describes exactly the models the PPDs carry.
#include "catalog.h"
#include "model_traits.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Works in both directions: each PPD's number must lead to a row and a family, and each row's
// number must be among those gathered, so a missing row and a leftover one both fail.
TEST(ModelTraits, CoverEveryModelNumberThePpdsCarry) {
    std::set<int> carried;
    for (const thermkit::catalog::PpdModel &ppd : thermkit::catalog::Models()) {
        carried.insert(ppd.modelNumber);
        EXPECT_EQ(TraitsOf(ppd.modelNumber).model, ppd.modelNumber) << ppd.file;
        EXPECT_NE(FamilyOf(ppd.modelNumber), Family::none) << ppd.file;
    }
    for (const ModelTraits &traits : kModelTraits)
        EXPECT_TRUE(carried.count(traits.model)) << traits.model << " has no PPD";
}

// Each trait that needs an option or a stock of the PPD finds it there.
TEST(ModelTraits, AgreeWithWhatEachPpdOffers) {
    for (const thermkit::catalog::PpdModel &ppd : thermkit::catalog::Models()) {
        SCOPED_TRACE(std::string(ppd.file));
        const ModelTraits &traits = TraitsOf(ppd.modelNumber);
        // Both sides are booleans, so the comparison fails either way: for a trait without its
        // option and for an option without its trait.
        EXPECT_EQ(traits.roundLabel, ppd.FindOption("RoundLabel") != nullptr);
        EXPECT_EQ(traits.finishing == Finishing::afterPrint,
                  ppd.FindOption("AfterPrint") != nullptr);
        EXPECT_EQ(traits.calibratedReference, ppd.FindOption("TemplateMode") != nullptr);
        EXPECT_EQ(traits.gap == GapRule::labelWriterGaps, ppd.FindMedia("LW30252") != nullptr);
        EXPECT_EQ(traits.gap == GapRule::blackLines, ppd.FindMedia("30x280mm") != nullptr);
        // blackLines answers to two signs together, the 30x280mm stock present and zeMediaTracking
        // absent.
        EXPECT_EQ(traits.gap == GapRule::blackLines, ppd.FindOption("zeMediaTracking") == nullptr);
    }
}

TEST(ModelTraits, HoldEachModelNumberOnce) {
    std::set<int> seen;
    for (const ModelTraits &traits : kModelTraits)
        EXPECT_TRUE(seen.insert(traits.model).second) << traits.model;
}

TEST(ModelTraits, GiveNumbersOutsideTheTableNoFamily) {
    // 19, 99 and 119 lie one below models 20, 100 and 120, and 122 one above 121, so a range check
    // off by one shows here.
    for (int model : {0, -1, 19, 23, 99, 107, 119, 122}) {
        EXPECT_EQ(FamilyOf(model), Family::none) << model;
        EXPECT_TRUE(TraitsOf(model).wakeUp.empty()) << model;
    }
}

} // namespace
