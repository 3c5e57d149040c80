// Whole-process comparison of thermfilter with CUPS's own label filter and
// with the floor (a program that only reads the raster), on the same labels:
// 8-bit raster files, and for rastertolabel also the 1-bit raster its PPD
// asks CUPS for. Every command runs once per round, the rounds interleave
// the commands, and the report gives medians of CPU time per page (user +
// system, from wait4 in drain_peer) and of peak memory (ru_maxrss).
//
// A run counts only when its output equals the reference: thermfilter's first
// run of each job is decoded and its bitmaps compared with an independent
// rendering of the expected label; every later run must reproduce its bytes.
#include "expected_label.h"
#include "pages.h"
#include "stream.h"
#include "test_ppd.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The defaults are build-time macros. main replaces most of them from its flags, but floor and
// peer have no flag and stay as built.
struct Settings {
    std::string filter = THERMFILTER_PATH;
    std::string before; // another thermfilter to run beside it, "before" in the report
    std::string floor = RASTER_FLOOR_PATH;
    std::string peer = DRAIN_PEER_PATH;
    std::string rastertolabel = RASTERTOLABEL_PATH;
    std::string sampleDrv = SAMPLE_DRV_PATH;
    std::string work = BENCH_WORK_DIR;
    int rounds = 7;
};

// The kind decides two things that must stay in step: the argument list Run builds and the output
// check CheckReference applies. A new kind needs a case in both.
enum class Kind { floor, rowFloor, aheadFloor, drainFloor, baseline, thermfilter };

// One measured run, filled from the peer's report. The CPU time covers the whole job; CpuPerPage
// divides it by the page count later.
struct Sample {
    double cpuSeconds = 0;
    long maxrssKb = 0;
    long drains = 0;
};

struct Command {
    std::string name;
    // Points into the list of standard pages and stays null for the drain floors, which read no
    // label. Code that handles every command must test it first.
    const bench::PageShape *page = nullptr;
    int pages = 0;
    Kind kind = Kind::thermfilter;
    int model = 0;
    bool peer = false;
    bool before = false; // runs Settings::before instead of Settings::filter
    bool oneBit = false; // baseline on the 1-bit raster
    long drainCount = 0; // drain floor only
    std::string raster;
    std::string ppd;

    // The reference values are set once by main's first pass, after the output was checked. Each
    // timed run is then compared with them instead of being decoded again.
    std::uint64_t referenceHash = 0;
    std::size_t referenceBytes = 0;
    long referenceDrains = -1;
    // Timed runs whose output strayed from the reference. They add no sample, and a single one
    // makes the final verdict fail.
    int mismatches = 0;
    std::vector<Sample> samples;
};

struct RunOutput {
    // The status of the measured command as the peer reports it, not the peer's own exit status.
    int exitStatus = -1;
    Sample sample;
    std::uint64_t hash = 0;
    std::size_t bytes = 0;
    std::string kept; // the whole output, when asked for
};

// Takes the running hash, so the output can be hashed chunk by chunk. The result depends only on
// the bytes and their order, not on how read happened to split them.
std::uint64_t Fnv1a(std::uint64_t hash, const unsigned char *data, std::size_t size) {
    for (std::size_t i = 0; i < size; i++)
        hash = (hash ^ data[i]) * 0x100000001B3ull;
    return hash;
}

// Ends the whole benchmark with status 1. Being noreturn, it may also stand where a function would
// otherwise have to return a value, as at the end of BaselinePpd.
[[noreturn]] void Fail(const std::string &message) {
    fprintf(stderr, "thermbench: %s\n", message.c_str());
    exit(1);
}

// Runs the command with the raster on standard input, standard output read
// here, standard error discarded (as every filter here writes many status
// lines, all of them pay the same).
RunOutput Run(const Settings &s, const Command &c, bool keep) {
    std::vector<std::string> args;
    // All runs share this one report path, so they must follow one another and never overlap. It
    // is removed after reading so that the next run cannot pick up old figures.
    const std::string report = s.work + "/peer-report.txt";
    // Every command runs under the peer, which measures it; only the peer
    // runs give it a side channel.
    args = {s.peer};
    if (!c.peer)
        args.push_back("--no-side-channel");
    args.push_back(report);
    switch (c.kind) {
    case Kind::floor:
        args.push_back(s.floor);
        break;
    case Kind::rowFloor:
        args.insert(args.end(), {s.floor, "--write-rows"});
        break;
    case Kind::aheadFloor:
        args.insert(args.end(), {s.floor, "--read-ahead"});
        break;
    case Kind::drainFloor:
        args.insert(args.end(), {s.floor, "--drains", std::to_string(c.drainCount)});
        break;
    case Kind::baseline:
    case Kind::thermfilter:
        // Both real filters get the usual CUPS filter arguments: job, user, title, copies and
        // options. Without a sixth argument, the file name, such a filter reads the job from
        // standard input, where the raster is.
        args.insert(args.end(), {c.kind == Kind::baseline ? s.rastertolabel
                                 : c.before               ? s.before
                                                          : s.filter,
                                 "1", "bench", "label", "1", ""});
        break;
    }
    // execv wants a null-terminated array of pointers. These point into the strings of args, so
    // args must not change from here on.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        Fail("pipe");
    const pid_t pid = fork();
    if (pid < 0)
        Fail("fork");
    if (pid == 0) {
        // Close-on-exec: only their copies on 0 and 2 reach the command.
        const int in = open(c.raster.empty() ? "/dev/null" : c.raster.c_str(), O_RDONLY | O_CLOEXEC);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        // The duplicates come before the closes below: with 0 to 2 open in the parent, the pipe
        // ends can themselves be 3 and 4, and closing the write end first would lose the output.
        // dup2 does not copy the close-on-exec flag, so 0, 1 and 2 survive the exec.
        dup2(in, 0);
        dup2(out[1], 1);
        dup2(null, 2);
        close(3);
        close(4); // the filter sees no side channel unless the peer gives it one
        // A PPD variable inherited from the caller's environment would otherwise reach commands
        // that are meant to run without one.
        if (c.ppd.empty())
            unsetenv("PPD");
        else
            setenv("PPD", c.ppd.c_str(), 1);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the stdio cleanup, which would write out the
        // parent's buffered text a second time from this copy of the process.
        _exit(127);
    }
    // The parent must give up its copy of the write end, or the read loop below would never see
    // the end of the output.
    close(out[1]);

    RunOutput result;
    result.hash = 0xCBF29CE484222325ull;
    std::vector<unsigned char> buffer(1 << 16);
    // The output is drained to its end before waitpid. The other way round, a command that writes
    // more than the pipe holds would block on its write while the parent waits for it to exit.
    for (;;) {
        const ssize_t n = read(out[0], buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        result.hash = Fnv1a(result.hash, buffer.data(), static_cast<std::size_t>(n));
        result.bytes += static_cast<std::size_t>(n);
        // Only the reference runs keep their bytes. The timed runs need just the hash and the
        // length, which spares holding the output of a 100-page job.
        if (keep)
            result.kept.append(reinterpret_cast<const char *>(buffer.data()),
                               static_cast<std::size_t>(n));
    }
    close(out[0]);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Status 2 is taken as the peer's own failure. Other exit statuses pass here, since the
    // command's result is read from the report.
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 2)
        Fail("the side-channel peer failed for " + c.name);
    // The peer measured the command alone.
    std::ifstream in(report);
    // The report holds five numbers in this order: exit status, user time, system time, peak
    // memory and drains. The times are in microseconds, so 1500000 user and 250000 system become
    // 1.75 seconds below.
    long user = 0, system = 0;
    in >> result.exitStatus >> user >> system >> result.sample.maxrssKb >> result.sample.drains;
    if (!in)
        Fail("no report from the side-channel peer for " + c.name);
    result.sample.cpuSeconds = static_cast<double>(user + system) / 1e6;
    fs::remove(report);
    return result;
}

// The label as it should reach the printer with the PPD defaults
// (threshold, half turn, no shift), one byte per dot.
std::vector<unsigned char> ExpectedDots(const bench::PageShape &shape) {
    // Draws the label afresh and renders it through the test helper rather than through the
    // filter's own stages, so a mistake in those stages cannot hide in both sides of the
    // comparison.
    return systemtest::ExpectedLabel({shape.width, shape.height, bench::DrawLabel(shape)},
                                     systemtest::Shade::threshold, 0)
        .dots;
}

// Checks a reference run; returns what is wrong, empty when it is right.
std::string CheckReference(const Command &c, const RunOutput &run,
                           std::map<std::string, std::vector<unsigned char>> &expected) {
    if (run.exitStatus != 0)
        return "exit status " + std::to_string(run.exitStatus);
    // Worked out before the switch for every kind, hence the null test: a drain floor has no page
    // and gets 0 rows.
    const long rows = static_cast<long>(c.page ? c.page->height : 0) * c.pages;
    switch (c.kind) {
    case Kind::floor:
    case Kind::aheadFloor:
    case Kind::rowFloor: {
        // The floor reports what it read in one line. For 3 pages of 1200 rows that must be "pages
        // 3 rows 3600".
        const std::string want =
            "pages " + std::to_string(c.pages) + " rows " + std::to_string(rows) + "\n";
        std::string got = run.kept;
        if (c.kind == Kind::rowFloor) {
            const std::size_t rowBytes = static_cast<std::size_t>(rows) * ((c.page->width + 7) / 8);
            // The packed rows must be zero bytes and exactly rowBytes long, so the first non-zero
            // byte has to be the start of the report line. A row 812 dots wide counts as (812 + 7)
            // / 8 = 102 bytes. Output of zeros alone also fails, because the search then finds
            // nothing.
            if (got.size() < rowBytes || got.find_first_not_of('\0') != rowBytes)
                return "wrote " + std::to_string(got.size()) + " bytes";
            got.erase(0, rowBytes);
        }
        return got == want ? "" : "read " + got;
    }
    case Kind::drainFloor:
        // A drain floor writes one byte per drain, so the output length and the peer's own count
        // must both equal the number asked for. For the command without drains both are 0.
        if (run.bytes != static_cast<std::size_t>(c.drainCount) ||
            run.sample.drains != c.drainCount)
            return "drains " + std::to_string(run.sample.drains);
        return "";
    case Kind::baseline: {
        // One graphic of the page's rows per page.
        const std::size_t bpl = c.oneBit ? (c.page->width + 7) / 8 : c.page->width;
        // The graphic's header carries its total size and its bytes per row. A page of 800 x 1200
        // dots gives "120000,100," from the 1-bit raster and "960000,800," from the 8-bit one. The
        // closing comma keeps 100 from matching the start of 1000.
        const std::string graphic = "~DGR:CUPS.GRF," + std::to_string(bpl * c.page->height) +
                                    "," + std::to_string(bpl) + ",";
        int graphics = 0;
        for (std::size_t at = run.kept.find(graphic); at != std::string::npos;
             at = run.kept.find(graphic, at + 1))
            graphics++;
        return graphics == c.pages ? "" : std::to_string(graphics) + " page graphics";
    }
    case Kind::thermfilter:
        break;
    }

    thermview::ParseResult parsed = thermview::Parse(std::string_view(run.kept));
    if (!parsed.ok)
        return "stream does not decode: " + parsed.error;
    if (parsed.pages.size() != static_cast<std::size_t>(c.pages))
        return std::to_string(parsed.pages.size()) + " pages";
    // The expected dots depend on the page alone, not on the model or the job length, so they are
    // rendered once per page name and kept in the caller's map.
    auto found = expected.find(c.page->name);
    if (found == expected.end())
        found = expected.emplace(c.page->name, ExpectedDots(*c.page)).first;
    // Models 100 and 101 must deliver their bitmaps in mode 4, models 20 and 21 in mode 1.
    const int mode = c.model == 100 || c.model == 101 ? 4 : 1;
    long drains = 0;
    for (const thermview::Page &page : parsed.pages) {
        if (page.bitmap.mode != mode || thermview::Unpack(page) != found->second)
            return "page " + std::to_string(&page - parsed.pages.data() + 1) +
                   " differs from the expected label";
        // Every page costs 12 drains. Model 21 adds one per started 128 bytes of each row: 1200
        // rows of 102 bytes give 1200 more, 1212 in all. Model 101 adds one per started 32 bytes
        // of page data: 1000 bytes give 1031 / 32 = 32 more, 44 in all.
        drains += 12;
        if (c.model == 21)
            drains += static_cast<long>(page.bitmap.rows) * ((page.bitmap.bytesPerRow + 127) / 128);
        if (c.model == 101)
            drains += static_cast<long>((page.dataBytes + 31) / 32);
    }
    // Only commands with the side channel are held to the count.
    if (c.peer && run.sample.drains != drains)
        return std::to_string(run.sample.drains) + " drains, expected " + std::to_string(drains);
    return "";
}

// Writes the model's PPD anew on every start. The ppd directory must exist by then; main creates
// it before it makes the plan.
std::string PpdFor(const Settings &s, int model) {
    const std::string path = s.work + "/ppd/model-" + std::to_string(model) + ".ppd";
    std::ofstream ppd(path);
    ppd << testsupport::MakePpd(model);
    if (!ppd)
        Fail("cannot write " + path);
    return path;
}

// CUPS's label PPD for its ZPL printer, compiled from its sample driver file.
std::string BaselinePpd(const Settings &s) {
    const std::string dir = s.work + "/ppd/sample";
    fs::create_directories(dir);
    // ppdc writes one PPD for each driver in the sample file, so the right one has to be searched
    // for below. The quotes keep paths with spaces in one argument.
    const std::string command = "ppdc -d '" + dir + "' '" + s.sampleDrv + "'";
    if (std::system(command.c_str()) != 0)
        Fail("ppdc failed: " + command);
    for (const auto &entry : fs::directory_iterator(dir)) {
        std::ifstream in(entry.path());
        std::string line;
        // ppdc puts the maker in front of the sample's model name.
        const std::string_view suffix = " ZPL Label Printer\"";
        // Only the start and the end of the line are compared, which leaves room for whatever
        // maker name stands between them.
        while (std::getline(in, line))
            if (line.starts_with("*ModelName: \"") && line.ends_with(suffix))
                return entry.path().string();
    }
    Fail("no ZPL label printer PPD among those compiled from " + s.sampleDrv);
}

// Rasters are kept in the work directory between starts of the benchmark and reused as they are
// when the name matches. The name holds the page, the page count and the depth, for instance
// "-100-1bit.ras" after the page's name.
std::string RasterFile(const Settings &s, const bench::PageShape &shape, int pages,
                       bool oneBit = false) {
    const std::string path = s.work + "/raster/" + shape.name + "-" + std::to_string(pages) +
                             (oneBit ? "-1bit" : "") + ".ras";
    if (!fs::exists(path)) {
        const std::vector<unsigned char> bytes = bench::MakeRaster(shape, pages, oneBit);
        // The data goes to a side file that is renamed only when complete. An interrupted start
        // therefore leaves no short raster under the name that the exists test above looks for.
        const std::string part = path + ".part";
        std::ofstream out(part, std::ios::binary);
        out.write(reinterpret_cast<const char *>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        // Closed before the test, so that an error in writing out the last buffered bytes still
        // shows in the stream's state.
        out.close();
        if (!out)
            Fail("cannot write " + path);
        fs::rename(part, path);
    }
    return path;
}

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the mean of the
// middle two: 4, 1, 3, 2 gives 2.5. No values give 0.
double Median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double CpuPerPage(const Command &c) {
    std::vector<double> v;
    for (const Sample &s : c.samples)
        v.push_back(s.cpuSeconds / c.pages);
    return Median(v);
}

// The median of the runs' peaks, not the largest of them, and for the whole process rather than
// per page.
double MaxRss(const Command &c) {
    std::vector<double> v;
    for (const Sample &s : c.samples)
        v.push_back(static_cast<double>(s.maxrssKb));
    return Median(v);
}

// One sample is enough: for commands with the side channel, main keeps only runs whose drain count
// equals the reference.
double DrainsPerPage(const Command &c) {
    return c.samples.empty() ? 0 : static_cast<double>(c.samples.front().drains) / c.pages;
}

struct Plan {
    std::vector<Command> commands;
    // Needs an exact match of name, page and job length, and never returns a drain floor, which
    // has no page. The pointer goes into the vector, so it is good only while no command is added.
    Command *Find(const std::string &name, const std::string &page, int pages) {
        for (Command &c : commands)
            if (c.name == name && c.page && c.page->name == page && c.pages == pages)
                return &c;
        return nullptr;
    }
};

// MakePlan names the commands with this and main looks them up with it, so both sides always agree
// on the spelling, such as "thermfilter 21 +peer".
std::string FilterName(int model, bool peer) {
    return "thermfilter " + std::to_string(model) + (peer ? " +peer" : "");
}

Plan MakePlan(const Settings &s) {
    Plan plan;
    const std::string baselinePpd = BaselinePpd(s);
    std::map<int, std::string> ppds;
    for (int model : {20, 21, 100, 101})
        ppds[model] = PpdFor(s, model);

    // Queues the commands for one page and job length. A single Command is altered step by step
    // and copied into the plan at each push, so whatever a step does not set carries over from the
    // step before. With allFamilies it adds 13 commands, otherwise 5; a "before" filter adds one
    // more for each thermfilter command.
    auto add = [&](const bench::PageShape &page, int pages, bool allFamilies) {
        const std::string raster = RasterFile(s, page, pages);
        Command c;
        c.page = &page;
        c.pages = pages;
        c.raster = raster;
        c.name = "floor";
        c.kind = Kind::floor;
        plan.commands.push_back(c);
        if (allFamilies) {
            c.name = "floor + row writes";
            c.kind = Kind::rowFloor;
            plan.commands.push_back(c);
            c.name = "floor, read-ahead";
            c.kind = Kind::aheadFloor;
            plan.commands.push_back(c);
        }
        // CUPS gives rastertolabel the one bit per dot its PPD asks for; on
        // the 8-bit raster it would take every byte for eight dots.
        c.name = "rastertolabel";
        c.kind = Kind::baseline;
        c.ppd = baselinePpd;
        c.raster = RasterFile(s, page, pages, true);
        c.oneBit = true;
        plan.commands.push_back(c);
        c.name = "rastertolabel, 8-bit";
        // Back to the 8-bit raster and the 1-bit flag cleared. The thermfilter commands below rely
        // on both carrying over.
        c.raster = raster;
        c.oneBit = false;
        plan.commands.push_back(c);
        c.kind = Kind::thermfilter;
        for (int model : {20, 21, 100, 101})
            for (bool peer : {false, true}) {
                // The shorter list keeps only models 20 and 100 without the side channel.
                if (!allFamilies && (peer || model == 21 || model == 101))
                    continue;
                c.name = FilterName(model, peer);
                c.model = model;
                c.peer = peer;
                c.ppd = ppds[model];
                plan.commands.push_back(c);
                if (!s.before.empty()) {
                    c.name = "before " + std::to_string(model) + (peer ? " +peer" : "");
                    c.before = true;
                    plan.commands.push_back(c);
                    // Cleared again, or the next model's thermfilter entry would run the other
                    // program.
                    c.before = false;
                }
            }
    };
    // main looks up the 100-page job of the first page and the 15-page job of the fourth without
    // testing for null, and prints tables for 1, 100, 46 and 15 pages only. Changes to these jobs
    // must be carried over there.
    const auto &pages = bench::StandardPages();
    add(pages[0], 1, true);
    add(pages[0], 100, true);
    add(pages[1], 1, false);
    add(pages[1], 46, false); // about the dots of 100 pages at 203 dpi
    add(pages[2], 1, false);
    add(pages[2], 100, false);
    add(pages[3], 1, false);
    add(pages[3], 15, false);

    // The drain floor with and without its drains: the difference leaves
    // the process start out of a drain's cost.
    Command drain;
    drain.kind = Kind::drainFloor;
    drain.peer = true;
    // One page, so that CpuPerPage yields the CPU time of the whole run.
    drain.pages = 1;
    for (long count : {20000L, 0L}) {
        drain.name = "drain floor +peer, " + std::to_string(count) + " drains";
        drain.drainCount = count;
        plan.commands.push_back(drain);
    }
    return plan;
}

const char *Verdict(bool pass) {
    return pass ? "PASS" : "FAIL";
}

// Prints the table for one page and job length, or nothing when the plan has no such job. main
// relies on that and simply tries every pairing.
void PrintJob(Plan &plan, const bench::PageShape &page, int pages) {
    Command *floor = plan.Find("floor", page.name, pages);
    Command *baseline = plan.Find("rastertolabel", page.name, pages);
    if (!floor || !baseline)
        return;
    const double pageBytes = static_cast<double>(page.width) * page.height;
    printf("\n%s (%u x %u dots, %.0f KiB of raster per page), %d-page job\n", page.name.c_str(),
           page.width, page.height, pageBytes / 1024, pages);
    printf("  %-22s %9s %8s %8s %10s %10s %7s %11s\n", "command", "ms/page", "x label", "x floor",
           "RSS KiB", "over floor", "x page", "drains/page");
    for (Command &c : plan.commands) {
        if (!c.page || c.page->name != page.name || c.pages != pages)
            continue;
        const double cpu = CpuPerPage(c), rss = MaxRss(c);
        // Peak memory above the plain floor's on the same job, in KiB. The "x page" column sets it
        // against one page of 8-bit raster: 1000 KiB over, on a page of 1024000 bytes, prints as
        // 1.00.
        const double over = rss - MaxRss(*floor);
        printf("  %-22s %9.3f %8.2f %8.2f %10.0f %10.0f %7.2f %11.1f%s\n", c.name.c_str(),
               cpu * 1e3, cpu / CpuPerPage(*baseline), cpu / CpuPerPage(*floor), rss, over,
               over * 1024 / pageBytes, DrainsPerPage(c),
               c.mismatches ? "  (runs with wrong output were dropped)" : "");
    }
}

} // namespace

int main(int argc, char *argv[]) {
    Settings s;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        // Moves the loop's own index on, so the value is not read as the next flag.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                Fail(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--filter")
            s.filter = value();
        else if (arg == "--before")
            s.before = value();
        else if (arg == "--rounds")
            s.rounds = std::max(1, atoi(value().c_str()));
        else if (arg == "--work")
            s.work = value();
        else if (arg == "--rastertolabel")
            s.rastertolabel = value();
        else if (arg == "--sample-drv")
            s.sampleDrv = value();
        else
            Fail("usage: thermbench [--filter PATH] [--before PATH] [--rounds N] [--work DIR] "
                 "[--rastertolabel PATH] [--sample-drv PATH]");
    }
    fs::create_directories(s.work + "/ppd");
    fs::create_directories(s.work + "/raster");
    printf("thermbench: %s against %s and the floor, %d rounds\n", s.filter.c_str(),
           s.rastertolabel.c_str(), s.rounds);
    fflush(stdout);

    Plan plan = MakePlan(s);
    std::map<std::string, std::vector<unsigned char>> expected;

    // Reference runs: each command once, its output checked.
    bool referencesOk = true;
    for (Command &c : plan.commands) {
        RunOutput run = Run(s, c, true);
        const std::string problem = CheckReference(c, run, expected);
        if (!problem.empty()) {
            fprintf(stderr, "thermbench: %s on %s: %s\n", c.name.c_str(),
                    c.page ? c.page->name.c_str() : "-", problem.c_str());
            referencesOk = false;
            // Goes on to the remaining commands, so one start lists every wrong output before the
            // benchmark gives up.
            continue;
        }
        c.referenceHash = run.hash;
        c.referenceBytes = run.bytes;
        c.referenceDrains = run.sample.drains;
    }
    if (!referencesOk)
        Fail("wrong output; nothing measured");

    // Timed rounds, the commands interleaved and the order rotated per round.
    const std::size_t n = plan.commands.size();
    for (int round = 0; round < s.rounds; round++) {
        for (std::size_t k = 0; k < n; k++) {
            // Each round starts 7 places further on and wraps round, so every command still runs
            // once. With 58 commands, round 3 starts at 21 and round 9 at 63 % 58 = 5. A command
            // thus does not keep the same position in the round.
            Command &c = plan.commands[(k + static_cast<std::size_t>(round) * 7) % n];
            RunOutput run = Run(s, c, false);
            if (run.exitStatus != 0 || run.hash != c.referenceHash ||
                run.bytes != c.referenceBytes ||
                (c.peer && run.sample.drains != c.referenceDrains)) {
                c.mismatches++;
                continue;
            }
            c.samples.push_back(run.sample);
        }
        fprintf(stderr, "thermbench: round %d of %d done\n", round + 1, s.rounds);
    }

    for (const bench::PageShape &page : bench::StandardPages())
        for (int pages : {1, 100, 46, 15})
            PrintJob(plan, page, pages);

    // Drains: what each costs above the same job without them, against the
    // least a drain costs (one flushed write and the request with its answer).
    const std::string main = bench::StandardPages()[0].name;
    const Command *drains = nullptr, *noDrains = nullptr;
    for (const Command &c : plan.commands)
        if (c.kind == Kind::drainFloor)
            (c.drainCount ? drains : noDrains) = &c;
    // The run without drains takes out the process start. If 20000 drains took 0.41 s and none
    // took 0.01 s, a drain would cost 0.40 / 20000 = 20 us.
    const double leastPerDrain = (CpuPerPage(*drains) - CpuPerPage(*noDrains)) /
                                 static_cast<double>(drains->drainCount);
    printf("\nDrains with the answering peer (%s, 100-page job), CPU per drain:\n", main.c_str());
    printf("  least a drain costs (drain floor): %.2f us\n", leastPerDrain * 1e6);
    bool drainsPass = true;
    // Each pair is a paced model and its plain partner on the same job. The extra CPU time is
    // divided by the extra drains, so the 12 per page that both have cancel out.
    for (auto [paced, plain] : {std::pair{21, 20}, std::pair{101, 100}}) {
        Command *a = plan.Find(FilterName(paced, true), main, 100);
        Command *b = plan.Find(FilterName(plain, true), main, 100);
        const double perDrain =
            (CpuPerPage(*a) - CpuPerPage(*b)) / (DrainsPerPage(*a) - DrainsPerPage(*b));
        // Passes up to a quarter above the drain floor's cost.
        const bool pass = perDrain <= 1.25 * leastPerDrain;
        drainsPass = drainsPass && pass;
        printf("  model %d against %d: %.2f us per drain, %.2f x the drain floor  %s\n", paced,
               plain, perDrain * 1e6, perDrain / leastPerDrain, Verdict(pass));
    }

    // Targets on the 4 x 6 in page at 203 dpi, 100-page job.
    printf("\nTargets (%s, 100-page job):\n", main.c_str());
    Command *floor = plan.Find("floor", main, 100);
    Command *baseline = plan.Find("rastertolabel", main, 100);
    Command *eightBitBaseline = plan.Find("rastertolabel, 8-bit", main, 100);
    bool all = drainsPass;
    for (int model : {20, 100})
        for (bool peer : {false, true}) {
            Command *c = plan.Find(FilterName(model, peer), main, 100);
            const double cpu = CpuPerPage(*c);
            // Both limits must hold: no more CPU than rastertolabel on its 1-bit raster, and at
            // most twice the floor. The ratio to the 8-bit baseline is printed for information and
            // decides nothing.
            const bool a = cpu <= 1.0 * CpuPerPage(*baseline), b = cpu <= 2.0 * CpuPerPage(*floor);
            printf("  %-20s CPU %.2f x rastertolabel (<= 1.0) %s (%.2f x it on the 8-bit raster), "
                   "%.2f x floor (<= 2.0) %s\n",
                   c->name.c_str(), cpu / CpuPerPage(*baseline), Verdict(a),
                   cpu / CpuPerPage(*eightBitBaseline), cpu / CpuPerPage(*floor), Verdict(b));
            all = all && a && b;
        }
    // The direct family hands over every row in a write of its own; the
    // floor with the same writes is the least that can cost.
    Command *rowFloor = plan.Find("floor + row writes", main, 100);
    printf("  (the floor with one write per row: %.2f x floor; thermfilter 20 is %.2f x that)\n",
           CpuPerPage(*rowFloor) / CpuPerPage(*floor),
           CpuPerPage(*plan.Find(FilterName(20, false), main, 100)) / CpuPerPage(*rowFloor));
    // thermfilter reads ahead of libcups, which reads an uncompressed raster
    // one row per read otherwise: the same reading costs the floor this much.
    Command *aheadFloor = plan.Find("floor, read-ahead", main, 100);
    printf("  (the floor reading ahead as thermfilter does: %.2f x floor; thermfilter 20 is %.2f "
           "x that, thermfilter 100 %.2f x)\n",
           CpuPerPage(*aheadFloor) / CpuPerPage(*floor),
           CpuPerPage(*plan.Find(FilterName(20, false), main, 100)) / CpuPerPage(*aheadFloor),
           CpuPerPage(*plan.Find(FilterName(100, false), main, 100)) / CpuPerPage(*aheadFloor));
    const double pageBytes =
        static_cast<double>(bench::StandardPages()[0].width) * bench::StandardPages()[0].height;
    for (int model : {20, 21, 100, 101})
        for (bool peer : {false, true}) {
            Command *c = plan.Find(FilterName(model, peer), main, 100);
            // Peak memory is in KiB, hence the 1024. It is measured on the 100-page job, so memory
            // that grew with the number of pages would show here.
            const double over = (MaxRss(*c) - MaxRss(*floor)) * 1024 / pageBytes;
            const bool pass = over <= 2.2;
            printf("  %-20s peak memory over the floor %.2f x the page's bytes (<= 2.2) %s\n",
                   c->name.c_str(), over, Verdict(pass));
            all = all && pass;
        }
    const bench::PageShape &longPage = bench::StandardPages()[3];
    // pageBytes doubles as the first page's area, at one byte per dot.
    const double areaRatio = static_cast<double>(longPage.width) * longPage.height / pageBytes;
    for (int model : {20, 100}) {
        const double ratio = CpuPerPage(*plan.Find(FilterName(model, false), longPage.name, 15)) /
                             CpuPerPage(*plan.Find(FilterName(model, false), main, 100));
        // CPU time per page should grow in step with the area. For an area ratio of 6 the time
        // ratio must lie between 5.1 and 6.9; too low fails as well as too high.
        const bool pass = ratio >= 0.85 * areaRatio && ratio <= 1.15 * areaRatio;
        printf("  %-20s CPU per page %s / %s = %.2f, area ratio %.2f (within 15 %%) %s\n",
               FilterName(model, false).c_str(), longPage.name.c_str(), main.c_str(), ratio,
               areaRatio, Verdict(pass));
        all = all && pass;
    }
    // Dropped runs do not show in the medians, so they are counted against the verdict here, for
    // every command in the plan.
    for (const Command &c : plan.commands)
        if (c.mismatches) {
            printf("  %s on %s: %d runs gave output other than the reference  FAIL\n",
                   c.name.c_str(), c.page ? c.page->name.c_str() : "-", c.mismatches);
            all = false;
        }
    // A missed target changes this line but not the exit status, which stays 0. Only Fail ends
    // with 1.
    printf("\n%s\n", all ? "All targets met." : "Some targets not met.");
    return 0;
}
