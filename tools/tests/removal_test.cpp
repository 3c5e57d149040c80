// queueremove and the removal pass against a private scheduler.
#include "capture.h"
#include "process_state.h"
#include "private_cupsd.h"
#include "queue_fixtures.h"
#include "removal.h"
#include "param_names.h"

#include <gtest/gtest.h>

#include <cups/cups.h>

namespace thermkit::test {
namespace {

namespace fs = std::filesystem;

// One queue on the private scheduler and what bin/queueremove should do with it. An empty kit_file
// selects a PPD copy that reports make_and_model. Requests and outcome are held apart because a
// request is sent for each matching row, while a queue can be deleted only once: a queue matching
// two rows has delete_requests 2 and removed true.
struct StaleQueue {
    const char *label;
    std::string kit_file;       // a PPD of the kit, or
    std::string make_and_model; // a copy reporting this
    std::string printed;        // what queueremove prints for it
    int delete_requests;
    bool removed;
};

void PrintTo(const StaleQueue &c, std::ostream *os) {
    *os << c.label;
}

class RemovalOfOneQueue : public PrivateCupsdTest,
                          public ::testing::WithParamInterface<StaleQueue> {};

TEST_P(RemovalOfOneQueue, PrintsItAndDeletesItOncePerMatchingRow) {
    const StaleQueue &c = GetParam();
    const fs::path ppd =
        c.kit_file.empty() ? ppd_reporting(cupsd().dir(), c.make_and_model) : kit_ppd(c.kit_file);
    cupsd().add_queue("stale", ppd);

    const ProcessResult result = cupsd().run({"bin/queueremove"});

    // A second delete of a queue that matches two rows finds it gone: no
    // failure.
    EXPECT_EQ(result.exit_status, 0);
    // An empty error output is checked besides the exit status, so a harmless second delete must
    // not even be reported.
    EXPECT_EQ(result.err, "");
    // The make-and-model is printed once, however many rows match, and also for a queue that is
    // left alone.
    EXPECT_EQ(result.out, c.printed + "\n");
    EXPECT_EQ(cupsd().count_operations("CUPS-Delete-Printer"), c.delete_requests);
    // The first request deletes the queue; any later one finds it gone.
    EXPECT_EQ(cupsd().count_operations("CUPS-Delete-Printer successful-ok"), c.removed ? 1 : 0);
    EXPECT_EQ(cupsd().queue("stale").has_value(), !c.removed);
}

// The last two cases expect a printed line but no request: listing a queue does not depend on a
// match, deleting it does.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemovalOfOneQueue,
    ::testing::Values(
        StaleQueue{"by model cell", "Thermkit LT-21.ppd", "", "Thermkit LT-21", 1, true},
        StaleQueue{"by the ppd rule", "Thermkit LT-100 Series.ppd", "", "Thermkit LT-100 Series", 1,
                   true},
        // Model cell of "Thermkit LT-20", PPD cell of "Thermkit LT-20 Office".
        StaleQueue{"matching two rows", "Thermkit LT-20.ppd", "", "Thermkit LT-20", 2, true},
        StaleQueue{"of another make", "", "Othermake Label 4", "Othermake Label 4", 0, false},
        StaleQueue{"differing in case", "", "thermkit lt-21", "thermkit lt-21", 0, false}),
    thermkit_test::Named());

class Removal : public PrivateCupsdTest {};

TEST_F(Removal, LeavesOtherMakesAndRemovesOnlyOurs) {
    cupsd().add_queue("ours", kit_ppd("Thermkit LT-104 HR.ppd"));
    cupsd().add_queue("theirs", ppd_reporting(cupsd().dir(), "Othermake Label 4"));

    const ProcessResult result = cupsd().run({"bin/queueremove"});

    EXPECT_EQ(result.exit_status, 0);
    // Both queues are listed, the kept one too. The lines are then searched for separately, so the
    // order of destinations does not matter.
    EXPECT_EQ(lines_of(result.out).size(), 2u) << result.out;
    EXPECT_NE(result.out.find("Thermkit LT-104 HR\n"), std::string::npos);
    EXPECT_NE(result.out.find("Othermake Label 4\n"), std::string::npos);
    EXPECT_EQ(cupsd().queue_names(), std::vector<std::string>{"theirs"});
}

TEST_F(Removal, NoDestinationsPrintNothingAndSendNothing) {
    const ProcessResult result = cupsd().run({"bin/queueremove"});

    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(cupsd().count_operations("CUPS-Delete-Printer"), 0);
}

// Calls removal_pass directly and not the program, because open_sockets counts the sockets of this
// process only.
TEST_F(Removal, ClosesEveryConnectionItOpens) {
    for (const char *name : {"a", "b", "c"})
        cupsd().add_queue(name, kit_ppd("Thermkit LT-20.ppd")); // two deletes each
    cupsd().use_in_this_process();
    // libcups keeps one connection of its own for listing destinations.
    cupsEnumDests(
        CUPS_DEST_FLAGS_NONE, 1000, nullptr, 0, 0,
        [](void *, unsigned, cups_dest_t *) { return 1; }, nullptr);
    // Taken after the enumeration above; an earlier count would make the connection libcups keeps
    // look like a leak.
    const int before = open_sockets();

    Report report("queueremove");
    testsupport::CaptureFd capture(1);
    EXPECT_TRUE(removal_pass(report, false));
    capture.Finish();

    EXPECT_EQ(report.failures(), 0);
    // Three queues, each matching two rows, give 3 x 2 = 6 requests, so connections are counted
    // after failed deletes as well as successful ones.
    EXPECT_EQ(cupsd().count_operations("CUPS-Delete-Printer"), 6);
    EXPECT_TRUE(cupsd().queue_names().empty());
    EXPECT_EQ(open_sockets(), before);
}

// A stopped scheduler can list nothing, so the destination is built by hand and passed to
// get_dest, the callback that an enumeration would call.
TEST_F(Removal, EndsThePassWhenTheSchedulerCannotBeReachedAtAMatch) {
    cupsd().use_in_this_process();
    cupsd().stop();
    cups_option_t option{const_cast<char *>("printer-make-and-model"),
                         const_cast<char *>("Thermkit LT-21")};
    // The fields are name, instance, default flag, option count and options. The count must agree
    // with the array, here a single option.
    cups_dest_t dest{const_cast<char *>("stale"), nullptr, 0, 1, &option};
    Report report("queueremove");
    RemovalRun run{report};

    testsupport::CaptureFd capture(1);
    testsupport::CaptureFd capture_err(2);
    const int go_on = get_dest(&run, 0, &dest);
    const std::string err = capture_err.Finish();

    // The name is printed although the delete fails, so printing comes before the attempt to
    // connect.
    EXPECT_EQ(capture.Finish(), "Thermkit LT-21\n");
    // As in any cupsEnumDests callback, 0 ends the enumeration and 1 continues it; run.lost
    // records why it ended.
    EXPECT_EQ(go_on, 0);
    EXPECT_TRUE(run.lost);
    EXPECT_EQ(report.failures(), 1);
    // Only the start of the message is compared, as the reason after "cannot connect: " depends on
    // the system.
    const std::string start =
        "queueremove: deleting queue stale at " + cupsd().server() + " failed: cannot connect: ";
    EXPECT_TRUE(err.starts_with(start)) << err;
    EXPECT_EQ(lines_of(err).size(), 1u) << err;
}

// Destinations no scheduler would report, handed to get_dest directly.
struct HostileDest {
    const char *label;
    std::optional<std::string> make_and_model; // nullopt: no such option
    std::string printed;
};

void PrintTo(const HostileDest &c, std::ostream *os) {
    *os << c.label;
}

// Against a scheduler of its own, so that a case that wrongly matched a row
// could never delete a queue of the system's.
class GetDestSkips : public PrivateCupsdTest,
                     public ::testing::WithParamInterface<HostileDest> {};

TEST_P(GetDestSkips, WithoutReadingOutOfBounds) {
    const HostileDest &c = GetParam();
    cupsd().use_in_this_process();
    // A writable copy, since cups_option_t holds plain char pointers. It has to outlive the
    // get_dest call, which reads the value through that pointer.
    std::string value = c.make_and_model.value_or("");
    cups_option_t options[] = {{const_cast<char *>("printer-info"), const_cast<char *>("x")},
                               {const_cast<char *>("printer-make-and-model"), value.data()}};
    // An absent make-and-model is modelled by the count: 1 hides the second entry of the array.
    // "printer-info" comes first, so the value is found only by searching by name.
    cups_dest_t dest{const_cast<char *>("odd"), nullptr, 0, c.make_and_model ? 2 : 1, options};
    Report report("queueremove");
    RemovalRun run{report};

    testsupport::CaptureFd capture(1);
    const int go_on = get_dest(&run, 0, &dest);

    EXPECT_EQ(capture.Finish(), c.printed);
    // Unlike a lost scheduler, an odd destination must let the enumeration go on and must not
    // count as a failure.
    EXPECT_EQ(go_on, 1);
    EXPECT_EQ(report.failures(), 0);
}

// The lengths straddle 1024 bytes once ".ppd" and a NUL are added: 1019 + 4 + 1 = 1024, while 1020
// + 4 + 1 = 1025. Each value must still be printed whole, even at 100000 characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetDestSkips,
    ::testing::Values(HostileDest{"no make-and-model", std::nullopt,
                                  "odd: no printer-make-and-model, left alone\n"},
                      HostileDest{"1019 characters (1023 with \".ppd\")", std::string(1019, 'T'),
                                  std::string(1019, 'T') + "\n"},
                      HostileDest{"1020 characters (1024 with \".ppd\")", std::string(1020, 'T'),
                                  std::string(1020, 'T') + "\n"},
                      HostileDest{"100000 characters", std::string(100000, 'T'),
                                  std::string(100000, 'T') + "\n"}),
    thermkit_test::Named());

} // namespace
} // namespace thermkit::test
