// A printer's Supplies page says "unknown" for a level the printer does not
// report, never an empty bar that reads as "out of labels", also for a
// printer loaded from the saved state.
#include "private_app.h"
#include "web_client.h"

#include <gtest/gtest.h>

#include <string>

namespace thermkit::apptest {
namespace {

void ExpectUnknownLevel(const PrivateApp &app, const std::string &printer) {
    const WebResponse page = WebClient("127.0.0.1", app.port()).Get("/" + printer + "/supplies");
    ASSERT_EQ(page.status, HTTP_STATUS_OK) << page.error;
    EXPECT_NE(page.body.find("<th>Labels</th><td>unknown</td>"), std::string::npos) << page.body;
    EXPECT_EQ(page.body.find("-1%"), std::string::npos) << page.body;
    EXPECT_EQ(page.body.find("class=\"bar\""), std::string::npos) << page.body;
}

TEST(SuppliesPage, AnUnknownLevelReadsUnknown) {
    PrivateApp app;
    app.AddPrinter("lt20", "thermkit_lt-20");
    ExpectUnknownLevel(app, "lt20");
    app.Restart();
    ExpectUnknownLevel(app, "lt20");
}

} // namespace
} // namespace thermkit::apptest
