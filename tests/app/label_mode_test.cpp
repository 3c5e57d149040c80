// Each label mode a printer offers sends the finishing command its model's
// design gives for the matching PPD choice, and no other; a mode a model
// does not offer sends nothing of its own.
#include "printer_settings.h"
#include "private_app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace thermkit::apptest {
namespace {

ipp_status_t SetLabelMode(const PrivateApp &app, const std::string &printer, const char *mode) {
    return SetPrinterAttributes(app, printer, [&](ipp_t *r) {
        ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "label-mode-configured", nullptr, mode);
    });
}

// The setup commands that say what happens to a label after printing.
std::vector<std::string> Finishing(const std::vector<std::string> &commands) {
    std::vector<std::string> finishing;
    std::copy_if(commands.begin(), commands.end(), std::back_inserter(finishing),
                 [](const std::string &c) {
                     return c.starts_with("SET TEAR") || c.starts_with("SET PEEL") ||
                            c.starts_with("SET CUTTER");
                 });
    return finishing;
}

TEST(LabelModes, EachModeOfAFinishingModelSendsItsCommand) {
    PrivateApp app;
    app.AddPrinter("lt22", "thermkit_lt-22");
    const struct {
        const char *mode, *command;
    } modes[] = {{"peel-off", "SET PEEL ON"}, {"cutter", "SET CUTTER 1"}, {"tear-off", "SET TEAR ON"}};
    for (const auto &m : modes) {
        SCOPED_TRACE(m.mode);
        ASSERT_LE(SetLabelMode(app, "lt22", m.mode), IPP_STATUS_OK_CONFLICTING);
        EXPECT_EQ(Finishing(NextJobCommands(app, "lt22", 203)), std::vector<std::string>{m.command});
    }
}

TEST(LabelModes, AModelWithoutTheChoiceSendsTheTearBarsCommandWhateverTheMode) {
    PrivateApp app;
    app.AddPrinter("lt20", "thermkit_lt-20");
    for (const char *mode : {"peel-off", "cutter", "rewind"}) {
        SCOPED_TRACE(mode);
        // PAPPL 1.3.1 stores any mode it is given; the label is the same.
        SetLabelMode(app, "lt20", mode);
        EXPECT_EQ(Finishing(NextJobCommands(app, "lt20", 203)),
                  std::vector<std::string>{"SET TEAR ON"});
    }
}

} // namespace
} // namespace thermkit::apptest
