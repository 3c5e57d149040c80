// The table of label options describes exactly the options the PPDs carry.
#include "catalog.h"
#include "options.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// The PPD options that are not label settings but the raster's page,
// resolution and colour space.
bool IsPageOption(std::string_view keyword) {
    return keyword == "PageSize" || keyword == "PageRegion" || keyword == "Resolution" ||
           keyword == "ColorModel";
}

TEST(LabelOptions, CoverEveryOptionThePpdsCarry) {
    std::set<std::string_view> carried;
    for (const thermkit::catalog::PpdModel &ppd : thermkit::catalog::Models())
        for (const thermkit::catalog::Option &option : ppd.options) {
            // Page options are gathered too, before the filter below, so the closing loop looks up
            // each table row among all keywords of the PPDs.
            carried.insert(option.keyword);
            if (!IsPageOption(option.keyword)) {
                EXPECT_NE(FindLabelOption(option.keyword), nullptr)
                    << option.keyword << " in " << ppd.file;
            }
        }
    for (const LabelOption &option : kLabelOptions)
        EXPECT_TRUE(carried.count(option.ppd)) << option.ppd << " is in no PPD";
}

// A number option's choices are numbers (and "Default" where the printer's
// own setting is offered); a word option's words are choices of every PPD
// that has the option.
TEST(LabelOptions, ReadTheChoicesEachPpdOffers) {
    for (const thermkit::catalog::PpdModel &ppd : thermkit::catalog::Models()) {
        SCOPED_TRACE(std::string(ppd.file));
        for (const LabelOption &label : kLabelOptions) {
            // A PPD may lack an option, so a null result is skipped; that some PPD carries it is
            // the previous test's concern.
            const thermkit::catalog::Option *option = ppd.FindOption(label.ppd);
            if (!option)
                continue;
            SCOPED_TRACE(std::string(label.ppd));
            if (label.kind == OptionKind::word) {
                EXPECT_FALSE(label.words.empty());
                // The check runs from the table to the PPD: each word must be found among the
                // choices, while choices without a word are not examined.
                for (const OptionWord &word : label.words)
                    EXPECT_NE(option->Find(word.ppd), nullptr) << word.ppd;
                continue;
            }
            EXPECT_TRUE(label.words.empty());
            for (const thermkit::catalog::Choice &choice : option->choices) {
                // "Default" is no number and would fail the round trip below, so it is handled
                // first and accepted only for numberOrDefault.
                if (choice.keyword == "Default") {
                    EXPECT_EQ(label.kind, OptionKind::numberOrDefault);
                    continue;
                }
                const std::string text(choice.keyword);
                // Only text in plain decimal form survives the round trip: "-3" becomes -3 and
                // then "-3" again, but "04" and "4mm" both come back as "4" and fail.
                EXPECT_EQ(std::to_string(std::atoi(text.c_str())), text);
            }
        }
    }
}

TEST(LabelOptions, HoldEachKeywordOnceAndEachVendorNameOnce) {
    std::set<std::string_view> keywords, vendor;
    for (const LabelOption &option : kLabelOptions) {
        EXPECT_TRUE(keywords.insert(option.ppd).second) << option.ppd;
        // Holds both ways: an option with no IPP source has an empty name, and one with a source
        // must have a name.
        EXPECT_EQ(option.ipp.empty(), option.source == IppSource::none) << option.ppd;
        if (option.source == IppSource::vendor) {
            // Uniqueness is required among vendor names only; options from other sources may share
            // an IPP name.
            EXPECT_TRUE(vendor.insert(option.ipp).second) << option.ipp;
        }
    }
}

// The web page's fields: one per option, a vendor option's by its own name.
TEST(LabelOptions, NameEachWebFieldOnce) {
    // Vendor names and web names go into one set, so a web name equal to some vendor option's name
    // fails as well. Options with neither a vendor source nor a web name add nothing.
    std::set<std::string_view> fields;
    for (const LabelOption &option : kLabelOptions) {
        if (option.source == IppSource::vendor) {
            EXPECT_TRUE(option.web.empty()) << option.ppd;
            EXPECT_TRUE(fields.insert(option.ipp).second) << option.ipp;
        } else if (!option.web.empty()) {
            EXPECT_TRUE(fields.insert(option.web).second) << option.web;
        }
    }
}

TEST(LabelOptions, SetWhatEachChoiceMeans) {
    LabelSettings s;
    // The pointer found is dereferenced directly, so each keyword here has to be spelled exactly
    // as in the table, AdjustHoriaontal included.
    ApplyChoice(s, *FindLabelOption("zeMediaTracking"), "BLine");
    ApplyChoice(s, *FindLabelOption("GapHeight"), "4");
    ApplyChoice(s, *FindLabelOption("RoundLabel"), "Yes");
    ApplyChoice(s, *FindLabelOption("PrintMethod"), "thermalTransfer");
    ApplyChoice(s, *FindLabelOption("AdjustHoriaontal"), "-3");
    ApplyChoice(s, *FindLabelOption("Darkness"), "Default");
    ApplyChoice(s, *FindLabelOption("zePrintRate"), "4");
    ApplyChoice(s, *FindLabelOption("AfterPrint"), "sideways"); // not a choice: unchanged
    EXPECT_EQ(s.zeMediaTracking, MediaTracking::BLine);
    EXPECT_EQ(s.GapHeight, 4);
    EXPECT_TRUE(s.RoundLabel);
    EXPECT_EQ(s.printMethod, PrintMethod::thermalTransfer);
    EXPECT_EQ(s.AdjustHoriaontal, -3);
    // The choice "Default" must leave Darkness testing false, whereas a number such as the "4"
    // given to zePrintRate is stored.
    EXPECT_FALSE(s.Darkness);
    EXPECT_EQ(s.zePrintRate, 4);
    EXPECT_EQ(s.afterPrint, AfterPrint::unset);
}

} // namespace
