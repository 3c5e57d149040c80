// The private scheduler fixture itself: isolation, ServerBin layout, the
// devices discovery reports, and cleanup when its owner goes away.
#include "private_cupsd.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <memory>
#include <set>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace thermkit::test {
namespace {

namespace fs = std::filesystem;

// True when the process no longer runs. Without the process there is no stat file and the text is
// empty. A zombie, state Z, counts as gone too, since it has ended and only waits for its parent
// to collect it.
bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The program's name stands in parentheses and may itself hold spaces or parentheses, so the
    // last one is searched. In "812 (cupsd) S 1" the state is two characters after it.
    const auto paren = text.rfind(')');
    return text.empty() || paren == std::string::npos || text.substr(paren + 2, 1) == "Z";
}

TEST(PrivateCupsd, SchedulersRunSideBySideEachWithItsOwnQueues) {
    PrivateCupsd first, second, third;
    // A set drops duplicates, so a size of 3 means three different ports.
    const std::set<int> ports{first.port(), second.port(), third.port()};
    EXPECT_EQ(ports.size(), 3u);

    second.add_queue("only_here", kit_ppd("Thermkit LT-21.ppd"));

    EXPECT_TRUE(first.queue_names().empty());
    EXPECT_EQ(second.queue_names(), std::vector<std::string>{"only_here"});
    EXPECT_TRUE(third.queue_names().empty());
}

TEST(PrivateCupsd, ServerBinHoldsTheFilterCopyAndOneBackendUnderEachScheme) {
    PrivateCupsd cupsd;
    const fs::path serverbin = cupsd.dir() / "serverbin";

    struct stat filter;
    // lstat does not follow links, so a link in place of the copy would be seen as a link. The
    // backend below is checked the same way.
    ASSERT_EQ(lstat((serverbin / "filter" / "thermfilter").c_str(), &filter), 0);
    EXPECT_TRUE(S_ISREG(filter.st_mode)) << "a copy, not a link to the build";
    EXPECT_EQ(filter.st_uid, getuid()) << "root-owned when the scheduler runs as root";
    // The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type,
    // so none of these special bits may be set either.
    EXPECT_EQ(filter.st_mode & 07777, 0555u);
    EXPECT_TRUE(fs::is_symlink(serverbin / "filter" / "pdftopdf")) << "the system's filters";

    struct stat backend;
    ASSERT_EQ(lstat((serverbin / "backend" / "thermemu").c_str(), &backend), 0);
    EXPECT_TRUE(S_ISREG(backend.st_mode));
    EXPECT_EQ(backend.st_mode & 07777, 0755u) << "runs as lp, or as the caller when not root";
    // The link is relative and leads to the thermemu file beside it, so one program answers for
    // each of these schemes.
    for (const char *scheme : {"dnssd", "socket"})
        EXPECT_EQ(fs::read_symlink(serverbin / "backend" / scheme), "thermemu") << scheme;
    // The three entries are thermemu and its two links, so none of the system's own backends is
    // present unless it is asked for.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(serverbin / "backend"), fs::directory_iterator()), 3);
}

TEST(PrivateCupsd, SystemBackendsItIsGivenAreLinkedBesideThermemuNeverInItsPlace) {
    CupsdOptions options;
    options.system_backends = {"ipp"};
    PrivateCupsd cupsd(options);
    const fs::path ipp = cupsd.dir() / "serverbin" / "backend" / "ipp";
    ASSERT_TRUE(fs::is_symlink(ipp));
    // Follows the link and compares the files themselves, so the system has to have its ipp
    // backend installed for this test.
    EXPECT_TRUE(fs::equivalent(ipp, "/usr/lib/cups/backend/ipp"));
    EXPECT_TRUE(fs::exists(cupsd.dir() / "serverbin" / "backend" / "thermemu"));

    // The first name is already taken by a link to thermemu, and the second names no backend of
    // the system.
    for (const char *refused : {"socket", "no-such-backend"}) {
        CupsdOptions wrong;
        wrong.system_backends = {refused};
        // The braces matter: with parentheses the statement would declare a new variable called
        // wrong instead of passing the options.
        EXPECT_THROW(PrivateCupsd{wrong}, std::runtime_error) << refused;
    }
}

TEST(PrivateCupsd, DiscoveryReportsTheChosenDevicesEachOnce) {
    PrivateCupsd cupsd;
    cupsd.set_devices(
        {{"direct", "thermemu://a", "Thermkit LT-21", "a", "", ""},
         {"network", "dnssd://b._pdl-datastream._tcp.local/", "Thermkit LT-22", "b", "", ""},
         {"network", "socket://10.0.0.9", "Thermkit LT-20", "c", "", ""},
         {"direct", "usb://not/installed", "Thermkit LT-20", "d", "", ""}});

    const ProcessResult result = cupsd.run({"lpinfo", "-v"});

    EXPECT_EQ(result.exit_status, 0) << result.err;
    const std::vector<std::string> printed = lines_of(result.out);
    // A multiset ignores the order of the lines but keeps duplicates. Since one program runs under
    // several scheme names, a device that it reported under more than one of them would appear
    // twice and fail here.
    const std::multiset<std::string> lines(printed.begin(), printed.end());
    EXPECT_EQ(lines, (std::multiset<std::string>{"direct thermemu://a",
                                                 "network dnssd://b._pdl-datastream._tcp.local/",
                                                 "network socket://10.0.0.9"}))
        << "a scheme without a backend reports nothing";
}

// Debian's /etc/profile gives a user a PATH without /usr/sbin, where lpinfo
// and lpadmin live.
TEST(PrivateCupsd, FindsCupsProgramsOutsideALoginPath) {
    // The scheduler starts while PATH is still complete, so only the lookup made by run is tested
    // with the short one.
    PrivateCupsd cupsd;
    // Copied into a string, because the pointer from getenv may no longer be valid after setenv.
    const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);
    const ProcessResult listed = cupsd.run({"lpinfo", "-v"});
    const ProcessResult missing = cupsd.run({"thermkit-no-such-program", "-v"});
    // PATH belongs to the whole test process, so it is put back before the first check and later
    // tests find it as it was.
    setenv("PATH", saved.c_str(), 1);

    EXPECT_EQ(listed.exit_status, 0) << listed.err;
    EXPECT_NE(listed.out.find("direct thermemu://"), std::string::npos) << listed.out;
    // 127 is the status a shell gives for a command it cannot find.
    EXPECT_EQ(missing.exit_status, 127);
    EXPECT_EQ(missing.err, missing_program_message("thermkit-no-such-program") + "\n");
    EXPECT_EQ(missing_program_message("lpadmin"),
              "lpadmin: not found on PATH nor in /usr/sbin, /usr/bin, /sbin or /bin: install the "
              "cups-client package");
}

TEST(PrivateCupsd, WithoutADeviceListReportsAnAttachedAndAWifiPrinter) {
    PrivateCupsd cupsd;

    const ProcessResult result = cupsd.run({"lpinfo", "-v"});

    EXPECT_NE(result.out.find("direct thermemu://"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("network dnssd://Thermkit%20LT-20%20Wi-Fi"), std::string::npos)
        << result.out;
}

// One attribute of a queue, asked of the scheduler over IPP; "" when absent.
std::string queue_attribute(const PrivateCupsd &cupsd, const std::string &queue, const char *name) {
    // Declared before the response, so the response is deleted first and the connection is closed
    // last.
    const std::unique_ptr<http_t, decltype(&httpClose)> http(
        httpConnect2("127.0.0.1", cupsd.port(), nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 30000,
                     nullptr),
        httpClose);
    if (!http)
        return "";
    char uri[1024];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost",
                     cupsd.port(), "/printers/%s", queue.c_str());
    // cupsDoRequest frees the request, so it must not be deleted here; only the response needs an
    // owner.
    ipp_t *request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    const std::unique_ptr<ipp_t, decltype(&ippDelete)> response(
        cupsDoRequest(http.get(), request, "/"), ippDelete);
    // IPP_TAG_ZERO accepts the attribute with any type of value.
    ipp_attribute_t *attr =
        response ? ippFindAttribute(response.get(), name, IPP_TAG_ZERO) : nullptr;
    // The text belongs to the response. It is copied into the returned string before the response
    // is deleted.
    const char *value = attr ? ippGetString(attr, 0, nullptr) : nullptr;
    return value ? value : "";
}

TEST(PrivateCupsd, DirectivesGivenAtStartApplyAndOverrideTheFixturesOwn) {
    CupsdOptions options;
    options.conf = {"DefaultShared Yes", "ErrorPolicy abort-job"};
    PrivateCupsd cupsd(options);
    // The directives show in the settings of a queue, so one is added after the scheduler has
    // started with them.
    cupsd.add_queue("configured", kit_ppd("Thermkit LT-20.ppd"));

    const auto queue = cupsd.queue("configured");
    ASSERT_TRUE(queue);
    EXPECT_TRUE(queue->shared) << "the fixture's own DefaultShared No is overridden";
    EXPECT_EQ(queue_attribute(cupsd, "configured", "printer-error-policy"), "abort-job");
}

TEST(PrivateCupsd, StopsAndRemovesItsFolderWhenItsOwnerHasGone) {
    int gate[2];
    // O_CLOEXEC keeps the pipe out of the programs started below. A scheduler that inherited the
    // writing end would hold it open, and the owner would never see it close.
    ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
    const pid_t owner = fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
        // The child must close its own copy of the writing end, or its read below would wait
        // forever.
        close(gate[1]);
        char byte;
        while (read(gate[0], &byte, 1) > 0) {
        }
        // Leaves without running the exit handlers and the tests of the copied process.
        _exit(0);
    }
    close(gate[0]);
    std::string pattern = (fs::temp_directory_path() / "thermkit-owner.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    // The script is run directly because the owner must be a process that can end while this test
    // goes on to watch.
    const ProcessResult started = run_process({"sh", PrivateCupsd::script_path().string(), "start",
                                               dir.string(), "--owner", std::to_string(owner)},
                                              dir);
    ASSERT_EQ(started.exit_status, 0) << started.err;
    pid_t cupsd = 0;
    std::ifstream(dir / "cupsd.pid") >> cupsd;
    ASSERT_GT(cupsd, 0);
    EXPECT_FALSE(process_gone(cupsd));

    close(gate[1]); // the owner ends, as a crashed test would
    // Collects the child, which would otherwise stay a zombie and keep its process number in use.
    waitpid(owner, nullptr, 0);
    // Waits up to 200 * 50 ms, which is 10 seconds, and stops as soon as the scheduler has ended.
    for (int i = 0; i < 200 && !process_gone(cupsd); ++i)
        usleep(50000);

    EXPECT_TRUE(process_gone(cupsd));
    // If the check above failed, the scheduler is killed so that the test does not leave it
    // running.
    if (!process_gone(cupsd))
        kill(cupsd, SIGKILL);
    // The folder may go a little later than the process, so it gets a wait of its own.
    for (int i = 0; i < 200 && fs::exists(dir); ++i)
        usleep(50000);
    EXPECT_FALSE(fs::exists(dir)) << "a crashed owner leaves nothing in the temporary folder";
    fs::remove_all(dir);
}

} // namespace
} // namespace thermkit::test
