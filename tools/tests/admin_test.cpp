// The administration requests on their own, against a private scheduler.
#include "admin.h"
#include "capture.h"
#include "param_names.h"
#include "private_cupsd.h"

#include <gtest/gtest.h>

namespace thermkit::test {
namespace {

namespace fs = std::filesystem;

// Runs the administration calls against a scheduler private to the test and checks return values,
// printed output and the operations that scheduler counted. Each test points this process at it,
// connects, and hands that one connection to the calls under test. Together they cover the class
// branch of a modify request, refused queue names and a repeated delete.
class Admin : public PrivateCupsdTest {
  protected:
    HttpPtr connect() {
        // Has to come first: connect_scheduler reads server and port from libcups when it is
        // called.
        cupsd().use_in_this_process();
        return connect_scheduler();
    }
};

TEST_F(Admin, EnablingAClassSendsTheClassRequest) {
    cupsd().add_queue("member", kit_ppd("Thermkit LT-21.ppd"));
    ASSERT_EQ(cupsd().run({"lpadmin", "-p", "member", "-c", "shelf"}).exit_status, 0);
    // Taken after lpadmin has made the class, so its own requests do not count as
    // enable_printer's.
    const int class_requests = cupsd().count_operations("CUPS-Add-Modify-Class");
    const HttpPtr http = connect();
    char uri[1024];

    // The uri starts as /printers/shelf and is rebuilt as /classes/shelf once the reply shows the
    // class bit.
    EXPECT_EQ(get_printer_type(http.get(), "shelf", uri, sizeof uri) & CUPS_PRINTER_CLASS,
              CUPS_PRINTER_CLASS);
    EXPECT_EQ(uri, "ipp://localhost:" + std::to_string(cupsd().port()) + "/classes/shelf");
    EXPECT_EQ(enable_printer(http.get(), "shelf"), 0);
    EXPECT_EQ(cupsd().count_operations("CUPS-Add-Modify-Class successful-ok"), class_requests + 1);
    EXPECT_EQ(cupsd().count_operations("CUPS-Add-Modify-Printer"), 1) << "lpadmin's own only";
}

class RefusedName : public PrivateCupsdTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(RefusedName, PrintsTheSchedulersReasonAndFails) {
    cupsd().use_in_this_process();
    const HttpPtr http = connect_scheduler();

    testsupport::CaptureFd capture(1);
    const int result = enable_printer(http.get(), GetParam().c_str());
    const std::string out = capture.Finish();

    EXPECT_EQ(result, 1);
    EXPECT_TRUE(out.starts_with("lpadmin: ")) << out;
    EXPECT_EQ(lines_of(out).size(), 1u) << out;
    EXPECT_TRUE(cupsd().queue_names().empty());
}

INSTANTIATE_TEST_SUITE_P(Names, RefusedName,
                         ::testing::Values("bad#name", "x/y", std::string(200, 'q')),
                         thermkit_test::Numbered());

TEST_F(Admin, DeleteSucceedsOnceAndPrintsNothing) {
    cupsd().add_queue("gone", kit_ppd("Thermkit LT-21.ppd"));
    const HttpPtr http = connect();

    testsupport::CaptureFd capture(1);
    const int first = delete_printer(http.get(), "gone");
    // The queue is already gone, so the scheduler answers with an error status and the result is
    // 1.
    const int second = delete_printer(http.get(), "gone");

    EXPECT_EQ(capture.Finish(), "");
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_TRUE(cupsd().queue_names().empty());
}

} // namespace
} // namespace thermkit::test
