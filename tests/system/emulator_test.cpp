// The emulated printer backend on its own, started as CUPS starts a backend
// for a job: the stream on standard input (or as a file), the side channel
// on fd 4, the environment naming the device and the output folder; and as
// a network printer on a loopback port.
#include "network_printer.h"
#include "png_reader.h"
#include "raster_writer.h"
#include "temp_dir.h"

#include <cups/sidechannel.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A running backend: its standard input and the test's end of fd 4.
class Backend {
  public:
    // env: NAME=value entries that replace or add to the backend's environment.
    Backend(const std::string &output, const std::vector<std::string> &args,
            const std::vector<std::string> &env_changes = {}) {
        // Close-on-exec: the backend gets only the copies on 0, 2 and 4.
        int in[2], sc[2];
        // Without close-on-exec the backend would inherit the write end of its own input pipe, and
        // closing input_ here would not give it the end of file that ends a job. dup2 clears the
        // flag on the copies it makes, so those survive execve.
        if (pipe2(in, O_CLOEXEC) != 0 ||
            socketpair(AF_LOCAL, SOCK_STREAM | SOCK_CLOEXEC, 0, sc) != 0)
            throw std::runtime_error("pipe");
        errFile_ = output + "/stderr";
        std::vector<std::string> argv{"thermemu"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env{"THERMEMU_OUTPUT=" + output,
                                     "DEVICE_URI=thermemu://emulated/test", "PRINTER=test"};
        for (const std::string &change : env_changes) {
            // The name keeps its '=', so that PPD= does not match a longer name that begins with
            // PPD. A new DEVICE_URI=x thus drops the default entry before it is added. A change
            // must contain '=': without one the name is empty and every entry matches.
            const std::string name = change.substr(0, change.find('=') + 1);
            std::erase_if(env, [&](const std::string &e) { return e.starts_with(name); });
            env.push_back(change);
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(sc[1], 4);
            // Exit codes 126 and 127 tell a failed set-up and a failed execve from the backend's
            // own 0 or 1. _exit leaves without running the test process's exit handlers or
            // flushing its buffers a second time.
            const int err = open(errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (err < 0 || dup2(err, 2) < 0)
                _exit(126);
            std::vector<char *> a, e;
            for (auto &s : argv)
                a.push_back(s.data());
            for (auto &s : env)
                e.push_back(s.data());
            a.push_back(nullptr);
            e.push_back(nullptr);
            // The environment is replaced, not extended: a PPD or THERMEMU_DEVICES set in the
            // shell that runs the tests does not reach the backend unless a test names it.
            execve(THERMEMU_PATH, a.data(), e.data());
            _exit(127);
        }
        // The parent gives up the child's ends, so that when the backend dies Answer sees the end
        // of file instead of waiting out its time limit.
        close(in[0]);
        close(sc[1]);
        input_ = in[1];
        side_ = sc[0];
    }
    // The order matters: the end of input lets a backend that is still reading finish, and then
    // Wait can block for it and reap it. A test that leaves early through a failed ASSERT relies
    // on this.
    ~Backend() {
        CloseInput();
        if (side_ >= 0)
            close(side_);
        if (pid_ > 0 && !waited_)
            Wait();
    }

    void Write(const std::string &bytes) const {
        ASSERT_EQ(write(input_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void CloseInput() {
        if (input_ >= 0)
            close(input_);
        input_ = -1;
    }
    // Sends one request and reads its answer: status and data.
    std::pair<int, std::string> Request(cups_sc_command_t command) const {
        // A side-channel message starts with four bytes: command, status, and the data's length as
        // high and low byte. A request carries no data, so the last three are 0.
        const unsigned char message[4] = {static_cast<unsigned char>(command), 0, 0, 0};
        EXPECT_EQ(write(side_, message, 4), 4);
        return Answer(command);
    }
    // Sends the requests in one write, as they may arrive; their statuses.
    std::vector<int> RequestTogether(const std::vector<cups_sc_command_t> &commands) const {
        std::string messages;
        // The braces make an initializer list, so the zero bytes are appended too; three commands
        // give one write of 12 bytes.
        for (cups_sc_command_t command : commands)
            messages += {static_cast<char>(command), 0, 0, 0};
        EXPECT_EQ(write(side_, messages.data(), messages.size()),
                  static_cast<ssize_t>(messages.size()));
        std::vector<int> statuses;
        for (cups_sc_command_t command : commands)
            statuses.push_back(Answer(command).first);
        return statuses;
    }
    // Reads one answer, waiting up to 10 seconds for it to begin. With no answer or a cut header
    // it returns empty data and status -1, which matches no status the tests expect.
    std::pair<int, std::string> Answer(cups_sc_command_t command) const {
        unsigned char head[4];
        pollfd p{side_, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1 || read(side_, head, 4) != 4)
            return {-1, ""};
        EXPECT_EQ(head[0], command);
        // The length is big-endian: bytes 1 and 2 mean 1 * 256 + 2 = 258. Reading exactly that
        // many leaves the channel at the start of the next answer, which RequestTogether depends
        // on.
        std::string data((static_cast<std::size_t>(head[2]) << 8) | head[3], '\0');
        if (!data.empty()) {
            EXPECT_EQ(read(side_, data.data(), data.size()), static_cast<ssize_t>(data.size()));
        }
        return {head[1], data};
    }
    // Blocks until the backend exits, so the caller closes the input first, unless the backend was
    // given a file. A death by signal gives -1. waited_ keeps the destructor from waiting for a
    // process already reaped.
    int Wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        waited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Stderr() const { return testsupport::ReadFile(errFile_); }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    int side_ = -1;
    bool waited_ = false;
    std::string errFile_;
};

// The arguments CUPS gives a backend: job id, user, title, copies, options. Without a sixth, the
// file, the job comes on standard input. The id 7 names the job-7 folder the tests read.
const std::vector<std::string> kJob{"7", "user", "title", "1", ""};

TEST(EmulatedPrinter, AnswersSideChannelRequestsAsABackendDoes) {
    testsupport::TempDir out;
    Backend backend(out.path(), kJob);
    struct Case {
        cups_sc_command_t command;
        cups_sc_status_t status;
        std::string data;
    };
    // No byte of the job is sent before these requests, so they also show that the side channel is
    // served while standard input is open and silent.
    const Case cases[] = {
        {CUPS_SC_CMD_GET_STATE, CUPS_SC_STATUS_OK, std::string(1, CUPS_SC_STATE_ONLINE)},
        {CUPS_SC_CMD_GET_BIDI, CUPS_SC_STATUS_OK, std::string(1, CUPS_SC_BIDI_NOT_SUPPORTED)},
        {CUPS_SC_CMD_GET_CONNECTED, CUPS_SC_STATUS_OK, std::string(1, CUPS_SC_CONNECTED)},
        {CUPS_SC_CMD_SOFT_RESET, CUPS_SC_STATUS_OK, ""},
        {CUPS_SC_CMD_SNMP_GET, CUPS_SC_STATUS_NOT_IMPLEMENTED, ""},
        {CUPS_SC_CMD_DRAIN_OUTPUT, CUPS_SC_STATUS_OK, ""},
    };
    for (const Case &c : cases) {
        const auto [status, data] = backend.Request(c.command);
        EXPECT_EQ(status, c.status) << c.command;
        EXPECT_EQ(data, c.data) << c.command;
    }
    const auto [status, id] = backend.Request(CUPS_SC_CMD_GET_DEVICE_ID);
    EXPECT_EQ(status, CUPS_SC_STATUS_OK);
    EXPECT_NE(id.find("MFG:"), std::string::npos);
    backend.CloseInput();
    EXPECT_EQ(backend.Wait(), 0) << backend.Stderr();
}

// The side channel's device ID: the device's discovery line says who it is;
// a device without one is the model of the queue's PPD.
TEST(EmulatedPrinter, ReportsTheDeviceIdOfItsDeviceLineElseOfTheQueuesPpd) {
    const std::string lt21 = "MFG:Thermkit;MDL:LT-21;CMD:THERMKIT;";
    const std::string lt100 = "MFG:Thermkit;MDL:LT-100 Series;CMD:THERMKIT;";
    const std::string ppd100 = std::string(THERMKIT_PPD_DIR) + "/Thermkit LT-100 Series.ppd";
    struct Case {
        const char *what;
        std::vector<std::string> device_lines; // "" for no THERMEMU_DEVICES
        std::string ppd;
        std::string expected;
    };
    // In the first case another device's line stands first and the right one has escaped quotes in
    // its info, so the ID has to be found by URI and with the quoted fields parsed. In the third,
    // test2 merely begins with the queue's URI, so a comparison by prefix would take the wrong ID.
    const Case cases[] = {
        {"its line's ID, whatever the PPD",
         {R"(direct thermemu://emulated/other "Thermkit LT-22" "" "MFG:Thermkit;MDL:LT-22;" "")",
          R"(direct thermemu://emulated/test "Thermkit LT-21" "a \"quoted\" info" ")" + lt21 +
              R"(" "")"},
         ppd100,
         lt21},
        {"a line without an ID: the PPD's",
         {R"(direct thermemu://emulated/test "Thermkit LT-21" "" "" "")"},
         ppd100,
         lt100},
        {"no line for its URI: the PPD's",
         {R"(direct thermemu://emulated/test2 "Thermkit LT-21" "" ")" + lt21 + R"(" "")"},
         ppd100,
         lt100},
        {"the default devices, the first of which is an LT-20",
         {},
         "",
         "MFG:Thermkit;MDL:LT-20;CMD:THERMKIT;"},
        {"neither: no model",
         {"# no devices"},
         "",
         "MFG:Thermkit;MDL:Emulated label printer;CMD:THERMKIT;"},
    };
    for (const Case &c : cases) {
        testsupport::TempDir out;
        std::vector<std::string> env{"PPD=" + c.ppd};
        // An empty list means no THERMEMU_DEVICES at all, which brings in the default devices, so
        // the URI has to be one of theirs. The last case differs: its file exists but holds just a
        // comment.
        if (c.device_lines.empty()) {
            env.push_back("DEVICE_URI=thermemu://emulated/1?serial=EMU0001");
        } else {
            std::string lines;
            for (const std::string &line : c.device_lines)
                lines += line + "\n";
            testsupport::WriteFile(out.File("devices"), lines);
            env.push_back("THERMEMU_DEVICES=" + out.File("devices"));
        }
        Backend backend(out.path(), kJob, env);
        const auto [status, id] = backend.Request(CUPS_SC_CMD_GET_DEVICE_ID);
        EXPECT_EQ(status, CUPS_SC_STATUS_OK) << c.what;
        EXPECT_EQ(id, c.expected) << c.what;
        backend.CloseInput();
        EXPECT_EQ(backend.Wait(), 0) << c.what << ": " << backend.Stderr();
    }
}

TEST(EmulatedPrinter, AnswersADrainOnceEveryByteSentBeforeItIsTakenIn) {
    testsupport::TempDir out;
    Backend backend(out.path(), kJob);
    // This is 18 bytes with the line end. The rest is 37: 5 for CLS, 21 for BITMAP with its two
    // data bytes, 11 for PRINT. The log therefore has to say 18 at the first drain and 55 at the
    // second.
    const std::string setup = "SIZE 50 mm,30 mm\r\n";
    const std::string rest = "CLS\r\nBITMAP 0,0,1,2,1,\xff\x7f\r\nPRINT 1,1\r\n";
    backend.Write(setup);
    // The drain travels on another descriptor than the bytes and can overtake them. The backend
    // has to read what is waiting on its input before it answers, or the logged count would be
    // below 18.
    EXPECT_EQ(backend.Request(CUPS_SC_CMD_DRAIN_OUTPUT).first, CUPS_SC_STATUS_OK);
    backend.Write(rest);
    EXPECT_EQ(backend.Request(CUPS_SC_CMD_DRAIN_OUTPUT).first, CUPS_SC_STATUS_OK);
    backend.CloseInput();
    ASSERT_EQ(backend.Wait(), 0) << backend.Stderr();

    const fs::path job = fs::path(out.path()) / "job-7";
    EXPECT_EQ(testsupport::ReadFile(job / "stream"), setup + rest);
    EXPECT_EQ(testsupport::ReadFile(job / "sidechannel.log"),
              "# bytes-consumed command answer\n" + std::to_string(setup.size()) +
                  " DRAIN_OUTPUT OK\n" + std::to_string(setup.size() + rest.size()) +
                  " DRAIN_OUTPUT OK\n");
    EXPECT_TRUE(fs::exists(job / "label-1.png"));
    EXPECT_NE(testsupport::ReadFile(job / "summary").find("label 1: 8 x 2 dots"), std::string::npos);
}

TEST(EmulatedPrinter, SavesEachLabelAsItArrivesAndAsItReadsAndTheSummarySaysWhichIsWhich) {
    testsupport::TempDir out;
    Backend backend(out.path(), kJob);
    // 8 x 2 dots, the first dot of the first row black.
    backend.Write(
        std::string("SIZE 50 mm,30 mm\r\nCLS\r\nBITMAP 0,0,1,2,1,\x7f\xff\r\nPRINT 1,1\r\n"));
    backend.CloseInput();
    ASSERT_EQ(backend.Wait(), 0) << backend.Stderr();

    const fs::path job = fs::path(out.path()) / "job-7";
    const std::string summary = testsupport::ReadFile(job / "summary");
    for (const std::string &line :
         {"  preview: " + (job / "label-1.png").string() + "\n",
          "  reading preview: " + (job / "label-1-reading.png").string() + "\n",
          std::string("previews: label-N.png is the bitmap as it reaches the printer (the standard "
                      "orientation shows upside down); label-N-reading.png is it turned by 180 "
                      "degrees")})
        EXPECT_NE(summary.find(line), std::string::npos) << line << "\n" << summary;

    struct Case {
        const char *file;
        std::size_t black; // the one black dot
    };
    // A 0 bit is black: 0x7f is 01111111, so the black dot is number 0. A half turn sends dot i of
    // 16 to 15 - i, and so dot 0 to 15, the last of the second row.
    for (const Case &c : {Case{"label-1.png", 0}, Case{"label-1-reading.png", 15}}) {
        const auto png = testsupport::ReadPng((job / c.file).string());
        ASSERT_TRUE(png) << c.file;
        EXPECT_EQ(png->width, 8u);
        EXPECT_EQ(png->height, 2u);
        std::vector<unsigned char> expected(16, 0xFF);
        expected[c.black] = 0x00;
        EXPECT_EQ(png->dots, expected) << c.file;
    }
}

TEST(EmulatedPrinter, AnswersEveryRequestOfOneWrite) {
    testsupport::TempDir out;
    Backend backend(out.path(), kJob);
    // The three messages can come in with a single read. A backend that handled one message per
    // wake-up could leave the others unanswered, and Answer would give -1 after its time limit.
    EXPECT_EQ(backend.RequestTogether({CUPS_SC_CMD_GET_STATE, CUPS_SC_CMD_DRAIN_OUTPUT,
                                       CUPS_SC_CMD_SNMP_GET}),
              (std::vector<int>{CUPS_SC_STATUS_OK, CUPS_SC_STATUS_OK,
                                CUPS_SC_STATUS_NOT_IMPLEMENTED}));
    backend.CloseInput();
    EXPECT_EQ(backend.Wait(), 0) << backend.Stderr();
}

TEST(EmulatedPrinter, CountsTheSetupDrainsOfALabelThatBrokeOffBeforeItsBitmap) {
    testsupport::TempDir out;
    Backend backend(out.path(), kJob);
    // Both commands come before a bitmap, so their drains count as set-up. The input then ends
    // with the label begun but not printed: the job fails, yet the summary has to be written with
    // its counts.
    for (const char *command : {"SIZE 50 mm,30 mm\r\n", "CLS\r\n"}) {
        backend.Write(command);
        EXPECT_EQ(backend.Request(CUPS_SC_CMD_DRAIN_OUTPUT).first, CUPS_SC_STATUS_OK);
    }
    backend.CloseInput();
    EXPECT_EQ(backend.Wait(), 1) << backend.Stderr(); // the stream ends within a label
    const std::string summary =
        testsupport::ReadFile(fs::path(out.path()) / "job-7" / "summary");
    EXPECT_NE(summary.find("drains: 2 in setup, 2 in all"), std::string::npos) << summary;
}

TEST(EmulatedPrinter, PrintsAJobFileAsManyTimesAsTheCopiesSay) {
    // CUPS hands a raw job's file to the backend, which makes its copies.
    testsupport::TempDir out;
    const std::string label = "SIZE 50 mm,30 mm\r\nCLS\r\nBITMAP 0,0,1,1,1,\x7f\r\nPRINT 1,1\r\n";
    const std::string file = out.File("job-file");
    testsupport::WriteFile(file, label);
    // The sixth argument makes the backend read the file. Its standard input stays open and empty,
    // and Wait needs no CloseInput because the file has an end.
    Backend backend(out.path(), {"7", "user", "title", "3", "", file});
    ASSERT_EQ(backend.Wait(), 0) << backend.Stderr();
    EXPECT_EQ(testsupport::ReadFile(fs::path(out.path()) / "job-7" / "stream"), label + label + label);
    EXPECT_NE(backend.Stderr().find("printed 3 labels"), std::string::npos) << backend.Stderr();
}

TEST(EmulatedPrinter, MalformedStreamFailsTheJobAndKeepsWhatArrived) {
    struct Case {
        const char *what;
        std::string stream;
    };
    // The second bitmap announces 2 bytes by 2 rows, 4 bytes in all, and brings 2 before the file
    // ends.
    const Case cases[] = {
        {"not a label command", "hello\r\n"},
        {"cut inside the bitmap", "SIZE 50 mm,30 mm\r\nBITMAP 0,0,2,2,1,\x01\x02"},
    };
    for (const Case &c : cases) {
        testsupport::TempDir out;
        const std::string file = out.File("job-file");
        testsupport::WriteFile(file, c.stream);
        std::vector<std::string> args = kJob;
        args.push_back(file); // the job's file, as for a raw queue
        Backend backend(out.path(), args);
        EXPECT_EQ(backend.Wait(), 1) << c.what; // CUPS_BACKEND_FAILED
        const std::string err = backend.Stderr();
        EXPECT_NE(err.find("ERROR: "), std::string::npos) << c.what << ": " << err;
        EXPECT_NE(err.find("malformed"), std::string::npos) << c.what << ": " << err;
        EXPECT_EQ(testsupport::ReadFile(fs::path(out.path()) / "job-7" / "stream"), c.stream);
    }
}

} // namespace

// The network face: each connection that sends anything is a job of its
// own, numbered in arrival order; a port that is taken is refused with why.
namespace network {

int Connect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        throw std::runtime_error("connect");
    return fd;
}

// Sends bytes and waits for the printer to hang up, as CUPS's socket
// backend does.
void SendJob(int port, const std::string &bytes) {
    const int fd = Connect(port);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // Closing just the sending half marks the end of the job and leaves the connection readable.
    // The loop then waits until read gives 0 or an error, so that the printer has hung up before
    // the next job connects and the jobs keep their order.
    shutdown(fd, SHUT_WR);
    char c;
    while (read(fd, &c, 1) > 0) {
    }
    close(fd);
}

const std::string kLabel = "SIZE 50 mm,30 mm\r\nCLS\r\nBITMAP 0,0,1,1,1,\x7f\r\nPRINT 1,1\r\n";

TEST(EmulatedNetworkPrinter, EachConnectionThatSendsIsAJobAndATakenPortIsRefused) {
    testsupport::TempDir dir;
    testsupport::NetworkPrinter printer(fs::path(dir.path()) / "net");
    // This connection must not use up a number: the label sent next has to be job 1 and the
    // garbage job 2, so a folder for job 3 would mean that the empty connection was counted.
    close(Connect(printer.port())); // nothing sent: no job
    SendJob(printer.port(), kLabel);
    SendJob(printer.port(), "garbage");
    ASSERT_TRUE(printer.WaitForJob(2)) << printer.Messages();
    EXPECT_FALSE(fs::exists(printer.JobDir(3)));
    EXPECT_EQ(testsupport::ReadFile(printer.JobDir(1) / "stream"),
              kLabel);
    EXPECT_NE(printer.Messages().find("thermemu: job 1: 1 label in "), std::string::npos)
        << printer.Messages();
    EXPECT_NE(printer.Messages().find("thermemu: job 2: malformed label stream: "),
              std::string::npos)
        << printer.Messages();
    EXPECT_NE(testsupport::ReadFile(printer.JobDir(1) / "summary")
                  .find("device-uri: " + printer.Uri()),
              std::string::npos);

    // The first printer still holds the port, so the constructor has to throw; reaching
    // ADD_FAILURE means that both got it.
    try {
        testsupport::NetworkPrinter second(fs::path(dir.path()) / "second", printer.port());
        ADD_FAILURE() << "a second printer took port " << printer.port();
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("cannot listen on 127.0.0.1:" +
                                             std::to_string(printer.port()) +
                                             ": Address already in use"),
                  std::string::npos)
            << e.what();
    }
}

} // namespace network
