// The printer application against a CUPS queue, on the same labels: jobs of
// 100 labels (4 x 6 in at 203 dpi, bench/pages.h) as PDF and as raster, sent
// over IPP to the application (tests/app/private_app.h) and to a private
// cupsd with thermfilter (tests/cupsd/private_cupsd.h), both printing to the
// emulated printer. For each job it reports labels per second (the labels
// over the time from submission to the last byte at the device) and the
// time from submission to the first byte at the device. The emulated
// printer writes each job's stream as the bytes come, in the backend and in
// the application alike; a watcher thread looks at that file every 0.1 ms
// from before the submission until the job's summary appears.
//
// Rounds interleave the jobs, the order of the two paths turning each round;
// the report gives medians. A job counts only if it completed and its stream
// decodes to as many whole labels of the page's size as were sent.
//
//   appbench [--rounds N] [--labels N] [--models LT-20,LT-21,LT-100] [--formats pdf,raster]
#include "handles.h"
#include "pages.h"
#include "pdf_writer.h"
#include "private_app.h"
#include "private_cupsd.h"
#include "stream.h"

#include <cups/cups.h>
#include <cups/raster.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The name goes both into the raster header and into the "media" attribute of the Print-Job
// requests, so the drawn size and the requested size can't drift apart. It has to match the
// "4x6in@203" page that main picks.
constexpr const char *kMedia = "na_index-4x6_4x6in"; // the page's size, as IPP names it

// One printer as both paths know it. The queue name is also the key that --models is matched
// against, exactly and with case.
struct Model {
    std::string queue; // queue and printer name
    std::string ppd;   // the CUPS queue's PPD file
    std::string driver; // the application's driver
    // Printed beside the model in the report; it has no influence on the run.
    std::string family;
};
// Cases keep pointers to these elements, so the vector has to stay unchanged while main runs;
// const ensures that.
const std::vector<Model> kModels = {
    {"LT-20", "Thermkit LT-20.ppd", "thermkit_lt-20", "direct"},
    {"LT-21", "Thermkit LT-21.ppd", "thermkit_lt-21", "paced"},
    {"LT-100", "Thermkit LT-100 Series.ppd", "thermkit_lt-100", "compressed"},
};

struct Settings {
    int rounds = 3;
    int labels = 100;
    std::vector<std::string> models{"LT-20", "LT-21", "LT-100"};
    std::vector<std::string> formats{"pdf", "raster"};
};

// Cuts a comma-separated list and drops empty words: "LT-20,,LT-21," gives LT-20 and LT-21, and an
// empty list gives no words.
std::vector<std::string> Split(const std::string &list) {
    std::vector<std::string> words;
    std::stringstream in(list);
    for (std::string word; std::getline(in, word, ',');)
        if (!word.empty())
            words.push_back(word);
    return words;
}

// Takes pairs of option and value; ++i steps over the value. An unknown option, or one that ends
// the line without its value, throws the usage text. Names in the lists aren't checked here but in
// main, when the cases are built.
Settings ParseArguments(int argc, char **argv) {
    Settings s;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        // atoi gives 0 for text that is no number, and max raises that and negative values to 1:
        // "--rounds abc" runs one round. At least one round is what gives Median a value to work
        // on.
        if (arg == "--rounds" && hasValue)
            s.rounds = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--labels" && hasValue)
            s.labels = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--models" && hasValue)
            s.models = Split(argv[++i]);
        else if (arg == "--formats" && hasValue)
            s.formats = Split(argv[++i]);
        else
            throw std::runtime_error("usage: appbench [--rounds N] [--labels N] "
                                     "[--models LT-20,LT-21,LT-100] [--formats pdf,raster]");
    }
    return s;
}

// The write callback for cupsRasterOpenIO: ctx is the std::string that collects the file.
// Returning the full count tells the raster library that the write succeeded.
ssize_t AppendBytes(void *ctx, unsigned char *buffer, size_t bytes) {
    auto &out = *static_cast<std::string *>(ctx);
    out.append(reinterpret_cast<const char *>(buffer), bytes);
    return static_cast<ssize_t>(bytes);
}

// The pages as PWG raster, 8-bit gray, the way an IPP Everywhere client
// sends them.
std::string PwgRaster(const bench::PageShape &shape, int pages) {
    // One label is drawn and sent as each of the pages, with one byte per dot.
    const std::vector<unsigned char> dots = bench::DrawLabel(shape);
    cups_page_header2_t header;
    // CUPS works out the header's dots from the media size and resolution: 4 in at 203 dpi is 812
    // dots across, 6 in is 1218 down. They have to equal the drawn page, since the loop below
    // sends shape.width bytes for each of shape.height lines, and other header sizes would shift
    // the lines.
    if (!cupsRasterInitPWGHeader(&header, pwgMediaForPWG(kMedia), "sgray_8",
                                 static_cast<int>(shape.dpi), static_cast<int>(shape.dpi),
                                 "one-sided", nullptr) ||
        header.cupsWidth != shape.width || header.cupsHeight != shape.height)
        throw std::runtime_error("no PWG raster header of the page's size");
    std::string out;
    // The raster stream keeps the address of out, so out has to stay in place until
    // cupsRasterClose.
    cups_raster_t *raster = cupsRasterOpenIO(AppendBytes, &out, CUPS_RASTER_WRITE_PWG);
    if (!raster)
        throw std::runtime_error("cupsRasterOpenIO");
    for (int page = 0; page < pages; ++page) {
        cupsRasterWriteHeader2(raster, &header);
        // Line y starts at byte y * width, as the drawing has no padding between lines. The size_t
        // makes the product as wide as the pointer arithmetic needs. The cast drops const because
        // the CUPS function takes a non-const pointer.
        for (unsigned y = 0; y < shape.height; ++y)
            cupsRasterWritePixels(raster,
                                  const_cast<unsigned char *>(dots.data()) +
                                      std::size_t{y} * shape.width,
                                  shape.width);
    }
    cupsRasterClose(raster);
    return out;
}

void WriteFile(const fs::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// The first value of a string attribute. IPP_TAG_ZERO matches an attribute of whatever type. A
// null response, an absent attribute and a value that is no string all give "", so callers can put
// the result straight into a message.
std::string Text(ipp_t *ipp, const char *name) {
    ipp_attribute_t *attr = ipp ? ippFindAttribute(ipp, name, IPP_TAG_ZERO) : nullptr;
    const char *value = attr ? ippGetString(attr, 0, nullptr) : nullptr;
    return value ? value : "";
}

using thermkit::HttpPtr;
using thermkit::apptest::IppPtr;

// A blocking, unencrypted IPv4 connection, given up after 30 seconds (the 30000 is in
// milliseconds). HttpPtr owns it, so it ends with the caller's scope.
HttpPtr Connect(int port) {
    HttpPtr http(httpConnect2("127.0.0.1", port, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1,
                              30000, nullptr));
    if (!http)
        throw std::runtime_error("no connection to 127.0.0.1:" + std::to_string(port));
    return http;
}

// Where a job goes: an IPP printer on a loopback port.
struct Destination {
    int port = 0;
    std::string resource; // "/printers/LT-20", "/ipp/print/LT-20"
    std::string Uri() const { return "ipp://127.0.0.1:" + std::to_string(port) + resource; }
};

// Print-Job of a file; the job's id.
int PrintJob(const Destination &to, const fs::path &file, const std::string &format) {
    // The connection is opened after TimedJob has taken its start time, so connecting counts
    // towards the measured times, on both paths alike.
    HttpPtr http = Connect(to.port);
    ipp_t *request = ippNewRequest(IPP_OP_PRINT_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, to.Uri().c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 "bench");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr,
                 file.filename().c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 format.c_str());
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media", nullptr, kMedia);
    // cupsDoFileRequest frees the request itself, which is why request is a plain pointer and just
    // the response gets an owner.
    const IppPtr response(
        cupsDoFileRequest(http.get(), request, to.resource.c_str(), file.c_str()));
    // Status codes up to successful-ok-conflicting-attributes (0x0002) mean the job was accepted,
    // perhaps with attributes ignored or replaced. Without a response the reason comes from the
    // CUPS library's last error.
    if (!response || ippGetStatusCode(response.get()) > IPP_STATUS_OK_CONFLICTING)
        throw std::runtime_error("Print-Job to " + to.Uri() + " refused: " +
                                 (response ? Text(response.get(), "status-message")
                                           : std::string(cupsLastErrorString())));
    // A response without a job-id gives 0. The ids expected by TimedJob start at 1, so such a job
    // is rejected there.
    ipp_attribute_t *id = ippFindAttribute(response.get(), "job-id", IPP_TAG_INTEGER);
    return id ? ippGetInteger(id, 0) : 0;
}

// The job's final state, waited for at most a minute.
ipp_jstate_t FinalState(const Destination &to, int id, std::string *message) {
    // Polling takes a new connection each time and pauses 10 ms in between. That coarse step
    // doesn't blur the results, because the times come from the watcher thread and not from here.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
        HttpPtr http = Connect(to.port);
        ipp_t *request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                     to.Uri().c_str());
        ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                     "bench");
        const IppPtr response(cupsDoRequest(http.get(), request, to.resource.c_str()));
        ipp_attribute_t *state =
            response ? ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM) : nullptr;
        // The IPP job states from canceled (7) on are final: canceled, aborted (8) and completed
        // (9). Lower values mean the job is pending, held, processing or stopped, so the loop goes
        // on; so does a failed request.
        if (state && ippGetInteger(state, 0) >= IPP_JSTATE_CANCELED) {
            *message = Text(response.get(), "job-state-message");
            return static_cast<ipp_jstate_t>(ippGetInteger(state, 0));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    *message = "still not ended after a minute";
    // Not a final state, so TimedJob treats the timeout as a job that did not complete and reports
    // the message set here.
    return IPP_JSTATE_PROCESSING;
}

// What a watcher saw of a job's folder.
struct Watched {
    // Both stay at the clock's epoch until bytes are seen; the differences taken from them mean
    // something just when sawBytes is set.
    Clock::time_point firstByte{}, lastByte{};
    bool sawBytes = false;
    bool ended = false; // the summary appeared
};

// Looks at folder/stream every 0.1 ms until folder/summary appears (or quit).
void Watch(const fs::path folder, const std::atomic<bool> *quit, Watched *seen) {
    const std::string stream = (folder / "stream").string();
    const std::string summary = (folder / "summary").string();
    // The size at the last look. A change in it is taken as bytes arriving, so the file's content
    // needn't be read while the job runs.
    off_t size = 0;
    for (;;) {
        struct stat st {};
        // Read before stat, so a change is dated to the start of the look that found it. With
        // looks about 0.1 ms apart, that is fine enough for times reported in tenths of a
        // millisecond.
        const Clock::time_point now = Clock::now();
        if (stat(stream.c_str(), &st) == 0 && st.st_size != size) {
            // A stream file that exists but is still empty doesn't count as the first byte.
            if (!seen->sawBytes && st.st_size > 0) {
                seen->sawBytes = true;
                seen->firstByte = now;
            }
            seen->lastByte = now;
            size = st.st_size;
        }
        // The summary is looked for after the stream. Bytes may have come between the two calls,
        // hence the second look at the stream's size before ending.
        if (stat(summary.c_str(), &st) == 0) {
            // The stream is whole before the summary is written.
            if (stat(stream.c_str(), &st) == 0 && st.st_size != size)
                seen->lastByte = now;
            seen->ended = true;
            return;
        }
        // Tested after the files, so a summary that is already there is still noticed when quit is
        // set.
        if (quit->load())
            return;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

struct Sample {
    double firstByteMs = 0;
    double labelsPerSecond = 0;
};

// One job, timed; throws when it did not print what was sent.
Sample TimedJob(const Destination &to, int expectedId, const fs::path &jobFolder,
                const fs::path &file, const std::string &format, const bench::PageShape &shape,
                int labels, std::string *stream) {
    // The watcher thread holds pointers to quit and seen, both locals, so it has to be joined
    // before they go out of scope.
    std::atomic<bool> quit{false};
    Watched seen;
    // Started before the submission so that the first bytes can't be missed. The folder must
    // therefore be known before the printer has given the job an id, which is why the caller
    // passes the expected id's folder.
    std::thread watcher(Watch, jobFolder, &quit, &seen);
    const Clock::time_point submitted = Clock::now();
    int id = 0;
    try {
        id = PrintJob(to, file, format);
    } catch (...) {
        // A std::thread destroyed while still joinable ends the program, so the watcher is stopped
        // and joined before the error goes on to main.
        quit = true;
        watcher.join();
        throw;
    }
    std::string message;
    const ipp_jstate_t state = FinalState(to, id, &message);
    // The job can reach its final state before the watcher has noticed the summary, so the watcher
    // gets up to 10 more seconds. This wait doesn't enter the results, which use the times stored
    // in seen.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!seen.ended && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    quit = true;
    watcher.join();

    const std::string where = to.Uri() + " job " + std::to_string(id);
    // Checked first: with another id the watched folder would belong to a different job, and what
    // was seen there would say nothing about this one.
    if (id != expectedId)
        throw std::runtime_error(where + ": expected job id " + std::to_string(expectedId));
    if (state != IPP_JSTATE_COMPLETED)
        throw std::runtime_error(where + " did not complete: " + message);
    if (!seen.sawBytes || !seen.ended)
        throw std::runtime_error(where + ": no stream and summary in " + jobFolder.string());
    *stream = thermkit::apptest::ReadFile(jobFolder / "stream");
    const thermview::ParseResult parsed = thermview::Parse(std::span<const unsigned char>(
        reinterpret_cast<const unsigned char *>(stream->data()), stream->size()));
    if (!parsed.ok)
        throw std::runtime_error(where + ": malformed stream: " + parsed.error);
    if (parsed.pages.size() != static_cast<std::size_t>(labels))
        throw std::runtime_error(where + ": " + std::to_string(parsed.pages.size()) +
                                 " labels of " + std::to_string(labels));
    // The width may exceed the page's by up to 7 dots, the most that filling a line up to whole
    // bytes can add: for 812 dots, 812 to 819 pass, and 816 is the next whole byte. The height has
    // to match exactly.
    for (const thermview::Page &page : parsed.pages)
        if (!page.printed || page.isShort || page.bitmap.rows != shape.height ||
            page.bitmap.WidthDots() < shape.width || page.bitmap.WidthDots() >= shape.width + 8)
            throw std::runtime_error(where + ": a label of " +
                                     std::to_string(page.bitmap.WidthDots()) + " x " +
                                     std::to_string(page.bitmap.rows) + " dots, not the page's");

    using Ms = std::chrono::duration<double, std::milli>;
    Sample s;
    s.firstByteMs = Ms(seen.firstByte - submitted).count();
    // Submission to last byte, so start-up time is included: 100 labels whose last byte comes
    // after 5 s make 20 labels per second.
    s.labelsPerSecond = labels / std::chrono::duration<double>(seen.lastByte - submitted).count();
    return s;
}

// Takes a copy because it sorts. 3, 1, 2 gives 2; 4, 1, 3, 2 gives the mean of the middle two,
// 2.5. The list must not be empty.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The CPU's name comes from the first "model name" line of Linux's /proc/cpuinfo; without such a
// line it stays "unknown CPU". The + 2 skips the colon and the space after it.
std::string Machine() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line, model = "unknown CPU";
    while (std::getline(cpuinfo, line))
        if (line.rfind("model name", 0) == 0) {
            model = line.substr(line.find(':') + 2);
            break;
        }
    return model + ", " + std::to_string(std::thread::hardware_concurrency()) + " cores";
}

// One format on one model, giving one row of the report. app and cups gain one sample per round,
// so they stay equally long.
struct Case {
    const Model *model;
    std::string format; // "pdf", "raster"
    std::vector<Sample> app, cups;
    bool sameBytes = true; // the two paths sent the printer the same bytes every time
};

} // namespace

int main(int argc, char **argv) {
    try {
        const Settings settings = ParseArguments(argc, argv);
        const bench::PageShape shape = bench::FindPage("4x6in@203");

        std::vector<Case> cases;
        for (const std::string &format : settings.formats)
            for (const std::string &name : settings.models) {
                auto model = std::find_if(kModels.begin(), kModels.end(),
                                          [&](const Model &m) { return m.queue == name; });
                // An unknown pair stops the run here, before the servers are started.
                if (model == kModels.end() || (format != "pdf" && format != "raster"))
                    throw std::runtime_error("no case " + format + " " + name);
                cases.push_back({&*model, format, {}, {}, true});
            }

        std::fprintf(stderr, "starting a private cupsd and a private thermkit server\n");
        thermkit::test::PrivateCupsd cupsd;
        // The unit's log level; the scheduler logs at its fixture's (debug).
        thermkit::apptest::PrivateApp app({"log-level=info"});
        // Both paths get a printer of the same name and the same device URI, so they differ in the
        // software before the device and not in the device.
        for (const std::string &name : settings.models) {
            const Model &m = *std::find_if(kModels.begin(), kModels.end(),
                                           [&](const Model &x) { return x.queue == name; });
            cupsd.add_queue(m.queue, thermkit::test::kit_ppd(m.ppd),
                            "thermemu://emulated/" + m.queue);
            app.AddPrinter(m.queue, m.driver, "thermemu://emulated/" + m.queue);
        }

        // The same labels for both: a PDF with one label image per page
        // (one dot per pixel), and the raster each path takes as its own.
        const fs::path inputs = app.dir() / "inputs";
        fs::create_directories(inputs);
        const std::vector<unsigned char> dots = bench::DrawLabel(shape);
        std::map<std::string, int> labelsOf;
        auto write = [&](const std::string &file, int labels, const std::string &bytes) {
            WriteFile(inputs / file, bytes);
            labelsOf[file] = labels;
        };
        // The two-label files are for the warm-up, the others for the measured rounds. With
        // --labels 2 the same files are simply written twice.
        for (int labels : {2, settings.labels}) {
            const std::string n = std::to_string(labels);
            write("labels-" + n + ".pdf", labels,
                  systemtest::ImagePdf(shape.width, shape.height, shape.dpi, dots,
                                       static_cast<unsigned>(labels)));
            const std::vector<unsigned char> cupsRaster = bench::MakeRaster(shape, labels);
            write("labels-" + n + ".ras", labels, std::string(cupsRaster.begin(), cupsRaster.end()));
            write("labels-" + n + ".pwg", labels, PwgRaster(shape, labels));
        }

        // cupsd numbers jobs across its queues, the application per printer. After one job each on
        // LT-20 and LT-21, the next id is 3 at cupsd but 1 for LT-100 in the application. The
        // counts hold because jobs run one at a time and a failed one ends the run.
        int cupsJobs = 0;
        std::map<std::string, int> appJobs; // job ids are the printer's own
        // Sends one job down one path and returns its sample with the bytes the printer received.
        // It counts the job before sending it, as the id names the folder to watch.
        auto run = [&](Case &c, bool onApp, int labels) {
            const std::string n = std::to_string(labels);
            const bool pdf = c.format == "pdf";
            const std::string file = "labels-" + n + (pdf ? ".pdf" : onApp ? ".pwg" : ".ras");
            const std::string format = pdf      ? "application/pdf"
                                       : onApp ? "image/pwg-raster"
                                               : "application/vnd.cups-raster";
            std::string stream;
            if (onApp) {
                const int id = ++appJobs[c.model->queue];
                const Destination to{app.port(), "/ipp/print/" + c.model->queue};
                const fs::path folder =
                    app.dir() / "out" / c.model->queue / ("job-" + std::to_string(id));
                // make_pair takes stream by reference and copies it once its arguments are
                // evaluated, so the pair holds the bytes that TimedJob has filled in, not the
                // empty string from before.
                return std::make_pair(
                    TimedJob(to, id, folder, inputs / file, format, shape, labels, &stream),
                    stream);
            }
            const int id = ++cupsJobs;
            const Destination to{cupsd.port(), "/printers/" + c.model->queue};
            const fs::path folder = cupsd.dir() / "printed" / ("job-" + std::to_string(id));
            return std::make_pair(
                TimedJob(to, id, folder, inputs / file, format, shape, labels, &stream), stream);
        };

        // One short job of each first: programs and files come into memory.
        std::fprintf(stderr, "warming up\n");
        // These samples are thrown away, but the jobs go through run so that the id counters keep
        // step with the servers.
        for (Case &c : cases) {
            run(c, true, 2);
            run(c, false, 2);
        }
        for (int round = 0; round < settings.rounds; ++round) {
            std::fprintf(stderr, "round %d of %d\n", round + 1, settings.rounds);
            for (Case &c : cases) {
                // Rounds 0, 2, 4 start with the application, rounds 1, 3, 5 with cupsd, so that
                // neither path always gains from running second. The samples are sorted back to
                // their path below.
                const bool appFirst = round % 2 == 0;
                auto first = run(c, appFirst, settings.labels);
                auto second = run(c, !appFirst, settings.labels);
                (appFirst ? c.app : c.cups).push_back(first.first);
                (appFirst ? c.cups : c.app).push_back(second.first);
                // One differing round turns this to false for good. Warm-up jobs aren't compared.
                c.sameBytes = c.sameBytes && first.second == second.second;
            }
        }

        std::printf("thermkit (the printer application) and cupsd with thermfilter, to the "
                    "emulated printer\n");
        std::printf("%s; jobs of %d labels of %s (%u x %u dots), submitted over IPP on "
                    "127.0.0.1; %d rounds, medians\n\n",
                    Machine().c_str(), settings.labels, shape.name.c_str(), shape.width,
                    shape.height, settings.rounds);
        std::printf("| Job | Model | labels/s application | labels/s cupsd | application x cupsd "
                    "| first byte ms application | first byte ms cupsd | same bytes |\n");
        std::printf("|---|---|---|---|---|---|---|---|\n");
        for (const Case &c : cases) {
            // The member pointer selects which figure to take. Each figure has its own median, so
            // a row's rate and its first-byte time may stem from different rounds.
            auto median = [](const std::vector<Sample> &samples, double Sample::*field) {
                std::vector<double> values;
                for (const Sample &s : samples)
                    values.push_back(s.*field);
                return Median(values);
            };
            const double appRate = median(c.app, &Sample::labelsPerSecond);
            const double cupsRate = median(c.cups, &Sample::labelsPerSecond);
            const std::string job = c.format == "pdf" ? "PDF" : "raster (PWG / CUPS)";
            // The fifth column is the quotient of the two medians: 30 labels/s against 20 gives
            // 1.50, and above 1 the application is faster.
            std::printf("| %s | %s (%s) | %.1f | %.1f | %.2f | %.1f | %.1f | %s |\n", job.c_str(),
                        c.model->queue.c_str(), c.model->family.c_str(), appRate, cupsRate,
                        appRate / cupsRate, median(c.app, &Sample::firstByteMs),
                        median(c.cups, &Sample::firstByteMs), c.sameBytes ? "yes" : "no");
        }
        return 0;
    } catch (const std::exception &e) {
        // One failed job throws out of the rounds to here, so no table is printed from partial
        // results. Progress and errors go to stderr, which leaves stdout to the report.
        std::fprintf(stderr, "appbench: %s\n", e.what());
        return 1;
    }
}
