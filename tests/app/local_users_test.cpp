// Other users of this machine plant nothing in the server's folders: the
// emulated printer's output, PAPPL's spool and the state. Another user's
// folders are made by chown as root (skipped otherwise), with the id of
// nobody.
#include "app_support.h"
#include "private_app.h"
#include "system.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>

namespace thermkit::apptest {
namespace {

namespace fs = std::filesystem;

// Plants folders and links where the server will write, gives them to another user id, and checks
// that the job aborts or the server refuses to start, with the reason in its message. Each refusal
// is paired with a case that works, so that a server refusing everything would fail too; folders
// the server makes itself must have mode 0700. The fixture's tests need root to change owners. The
// last test needs it to become the other user, which it does in a forked child that reports back
// through a pipe.
constexpr uid_t kOther = 65534;
const std::string kVictimText = "the victim's own file\n";

// A page the LT-20 prints.
fs::path Label(const PrivateApp &app) {
    const fs::path file = app.dir() / "label.png";
    WriteFile(file, Png(MarkedPage(400, 240)));
    return file;
}

// lchown changes a link itself; chown would follow the planted stream link and give away the
// victim file instead. It does not descend into folders, so callers name each level. A failure
// throws, since a test going on with its own folder would check nothing.
void GiveAway(const fs::path &path) {
    if (lchown(path.c_str(), kOther, kOther) != 0)
        throw std::runtime_error("chown " + path.string() + " failed");
}

class AppLocalUsers : public ::testing::Test {
  protected:
    void SetUp() override {
        if (getuid() != 0)
            GTEST_SKIP() << "needs root: the test gives folders to another user";
    }
};

TEST_F(AppLocalUsers, TheEmulatedPrinterWritesIntoNoFolderOrLinkAnotherUserPlanted) {
    PrivateApp app;
    // A shared output folder, as /tmp is.
    const fs::path shared = app.dir() / "shared";
    fs::create_directories(shared);
    // Mode 01777: anyone may create entries, but not remove those of others. It is set apart from
    // the creation because the umask would cut the mode there.
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    app.SetEnvironment({"THERMEMU_OUTPUT=" + shared.string()});
    // A running process keeps the environment it was started with, so the new output folder needs
    // a restart.
    app.Restart();
    const fs::path victim = app.dir() / "victim";
    const fs::path label = Label(app);
    fs::create_directories(app.dir() / "elsewhere");

    struct Plant {
        const char *printer;
        std::function<void(const fs::path &printerDir)> make;
        const char *why;
    };
    // Each case breaks one rule as narrowly as it can: planted-job gives away only the job's
    // folder, and open-folder keeps the right owner but has mode 0777. The name job-1 can be
    // foretold because ids count from 1 for each printer, as own/job-1 shows below after four
    // other printers' jobs.
    const Plant plants[] = {
        {"planted-folder",
         [&](const fs::path &dir) {
             fs::create_directories(dir / "job-1");
             fs::create_symlink(victim, dir / "job-1" / "stream");
             GiveAway(dir / "job-1" / "stream");
             GiveAway(dir / "job-1");
             GiveAway(dir);
         },
         "belongs to another user"},
        {"planted-link",
         [&](const fs::path &dir) { fs::create_symlink(app.dir() / "elsewhere", dir); },
         "is a link or not a folder"},
        {"planted-job",
         [&](const fs::path &dir) {
             fs::create_directories(dir / "job-1");
             fs::create_symlink(victim, dir / "job-1" / "stream");
             GiveAway(dir / "job-1");
         },
         "belongs to another user"},
        {"open-folder",
         [&](const fs::path &dir) {
             fs::create_directories(dir);
             fs::permissions(dir, fs::perms::all);
         },
         "is open to other users"},
    };
    for (const Plant &plant : plants) {
        SCOPED_TRACE(plant.printer);
        std::ofstream(victim, std::ios::trunc) << kVictimText;
        app.AddPrinter(plant.printer, "thermkit_lt-20");
        // The plant must come before the printer's first job, while its folder does not exist:
        // create_symlink throws when the path is already there.
        plant.make(shared / plant.printer);
        const JobResult job = app.Print(plant.printer, label, "image/png");
        EXPECT_EQ(job.state, IPP_JSTATE_ABORTED);
        EXPECT_NE(job.message.find(plant.why), std::string::npos) << job.message;
        EXPECT_EQ(ReadFile(victim), kVictimText);
        EXPECT_TRUE(fs::is_empty(app.dir() / "elsewhere"));
    }
    // A printer of the server's own prints, and the server stays up.
    app.AddPrinter("own", "thermkit_lt-20");
    // This uses the same shared folder, so the refusals above come from what was planted in it,
    // not from the folder being open to all.
    const JobResult printed = app.Print("own", label, "image/png");
    EXPECT_EQ(printed.state, IPP_JSTATE_COMPLETED) << printed.message;
    EXPECT_FALSE(ReadFile(shared / "own" / "job-1" / "stream").empty());
}

TEST_F(AppLocalUsers, TheEmulatedPrintersDefaultFolderIsPrivateAndAnotherUsersIsRefused) {
    PrivateApp app;
    app.SetEnvironment({"THERMEMU_OUTPUT"});
    const fs::path root = app.dir() / "tmp" / ("thermemu-" + std::to_string(geteuid()));
    // Another user made it first.
    fs::create_directories(root);
    // With mode 0700 only the owner is wrong. Root could write here all the same, so the refusal
    // has to come from the server's own check.
    fs::permissions(root, fs::perms::owner_all);
    GiveAway(root);
    app.Restart();
    app.AddPrinter("lt20", "thermkit_lt-20");
    const fs::path label = Label(app);
    const JobResult refused = app.Print("lt20", label, "image/png");
    EXPECT_EQ(refused.state, IPP_JSTATE_ABORTED);
    EXPECT_NE(refused.message.find("belongs to another user"), std::string::npos)
        << refused.message;

    // No restart follows: the server must look at the folder again for the next job and make it
    // anew.
    fs::remove_all(root);
    const JobResult printed = app.Print("lt20", label, "image/png");
    EXPECT_EQ(printed.state, IPP_JSTATE_COMPLETED) << printed.message;
    struct stat made {};
    ASSERT_EQ(lstat(root.c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, 0700U);
    EXPECT_EQ(made.st_uid, geteuid());
    // The refused job has already used an id, so the folder is named after this job's id rather
    // than job-1.
    EXPECT_FALSE(ReadFile(root / "lt20" / ("job-" + std::to_string(printed.id)) / "stream").empty());
}

TEST_F(AppLocalUsers, TheSpoolIsAFolderOfTheServersOwn) {
    // Another user's spool folder: the server does not start.
    const fs::path spool = fs::temp_directory_path() / ("thermkit-other-spool." + std::to_string(getpid()));
    fs::create_directories(spool);
    GiveAway(spool);
    try {
        // The constructor starts the server and throws when that fails, so the next line is
        // reached only if the folder was accepted.
        PrivateApp refused({"spool-directory=" + spool.string()});
        ADD_FAILURE() << "the server started on another user's spool folder";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("Unable to use the spool folder: " + spool.string() +
                                             " belongs to another user."),
                  std::string::npos)
            << e.what();
    }
    fs::remove_all(spool);

    // One of its own is made private.
    {
        PrivateApp app;
        struct stat own {};
        ASSERT_EQ(lstat((app.dir() / "spool").c_str(), &own), 0);
        EXPECT_EQ(own.st_mode & 07777, 0700U);
    }
    // With none given, the server makes a new private one rather than
    // taking PAPPL's $TMPDIR/papplPID.d.
    PrivateApp app({"spool-directory"});
    int made = 0;
    for (const fs::directory_entry &entry : fs::directory_iterator(app.dir() / "tmp")) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.starts_with("pappl")) << name;
        if (!name.starts_with("thermkit-spool."))
            continue;
        ++made;
        struct stat own {};
        ASSERT_EQ(lstat(entry.path().c_str(), &own), 0);
        EXPECT_EQ(own.st_mode & 07777, 0700U);
    }
    EXPECT_EQ(made, 1);
}

TEST(AppState, WithNeitherHomeNorConfigFolderTheStateIsNeverInTmp) {
    if (getuid() != 0)
        GTEST_SKIP() << "needs root: the test looks as another user";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        unsetenv("HOME");
        unsetenv("XDG_CONFIG_HOME");
        std::string state = "cannot become nobody";
        // The group must change first: after setuid the process is no longer root and may not
        // change it. If either call fails, the text set above is sent and fails the last check.
        if (setgid(kOther) == 0 && setuid(kOther) == 0)
            state = app::DefaultStateFile();
        [[maybe_unused]] const ssize_t n = write(fds[1], state.data(), state.size());
        // _exit leaves without running the exit handlers or flushing the stdio buffers the child
        // copied from the test program.
        _exit(0);
    }
    // While the parent holds a write end, read never reports the end of the data and the loop
    // below would hang.
    close(fds[1]);
    std::string state;
    char buffer[512];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        state.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    // nobody's account names its home folder; nothing falls back to /tmp.
    EXPECT_FALSE(state.starts_with("/tmp")) << state;
    EXPECT_TRUE(state.empty() || state.ends_with("/.config/thermkit.state")) << state;
}

} // namespace
} // namespace thermkit::apptest
