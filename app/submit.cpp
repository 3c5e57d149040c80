/*
 * Sends files to a server over IPP and reports how each job ended. Submit parses the arguments,
 * works out the destination and opens one HTTP connection that the files then use in turn. Each
 * file has its format read from its first bytes, is validated, printed and polled until its job
 * ends. The validating and the printing request come from the same builder, so what was checked is
 * what is sent. An empty result gives the command back to the caller and is returned only before
 * the connection is opened, so no file can be sent twice.
 */
#include "submit.h"

#include "handles.h"
#include "job_messages.h"

#include <cups/cups.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace thermkit::app {

namespace {


// Either printer or uri may be empty, but Parse does not accept both empty. copies stays text
// until AddJobAttributes makes an option of it, and an entry of options is one whole -o argument,
// which may hold several name=value pairs.
struct Arguments {
    std::string printer, uri, copies;
    std::vector<std::string> options, files;
};

// The arguments of a submit this command handles itself; false for any
// other (standard input, an option it does not know), left to PAPPL.
bool Parse(int argc, char *argv[], Arguments &args) {
    // Starts at 2: argv[0] is the program and argv[1] the sub-command.
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-d" || arg == "-u" || arg == "-o" || arg == "-n") {
            // The value is the next argument. An option at the very end has none, and going on
            // would build a string from the null argv[argc].
            if (++i >= argc)
                return false;
            // -o also selects copies here, but its branch appends to options and leaves target
            // alone. A repeated -d, -u or -n keeps the last value, while -o accumulates.
            std::string &target = arg == "-d" ? args.printer : arg == "-u" ? args.uri : args.copies;
            if (arg == "-o")
                args.options.push_back(argv[i]);
            else
                target = argv[i];
        } else if (arg.starts_with("-")) {
            // A lone "-" starts with a dash too, so it declines the command just as an unknown
            // option does.
            return false;
        } else {
            args.files.push_back(argv[i]);
        }
    }
    // Without -d or -u there is no queue to address, so files alone are not enough.
    return !args.files.empty() && (!args.printer.empty() || !args.uri.empty());
}

// The format of a file by its first bytes, as PAPPL's own typing reads them;
// empty when it is none a printer of the kit prints.
std::string FormatOf(const std::string &file) {
    // A file that is empty or cannot be opened gives a count of 0 below, matches no signature and
    // comes back as an unknown format.
    std::ifstream in(file, std::ios::binary);
    char head[16] = {};
    in.read(head, sizeof head);
    // Limited to the bytes really read. A file shorter than the buffer makes read() fail, yet
    // gcount() still counts, so a 7-byte file "SIZE 4\n" is recognised.
    const std::string_view bytes(head, static_cast<std::size_t>(in.gcount()));
    if (bytes.starts_with("%PDF"))
        return "application/pdf";
    if (bytes.starts_with("\x89PNG"))
        return "image/png";
    if (bytes.starts_with("\xFF\xD8\xFF"))
        return "image/jpeg";
    if (bytes.starts_with("RaS2PwgRaster"))
        return "image/pwg-raster";
    if (bytes.starts_with("UNIRAST"))
        return "image/urf";
    // The printers' own format: a label command stream.
    if (bytes.starts_with("SIZE "))
        return "application/vnd.thermkit-label";
    return {};
}

// The server and resource to send to: the URI given (a system URI with -d
// names that printer), else the local socket the server listens on.
bool Destination(const Arguments &args, const char *program, std::string &host, int &port,
                 std::string &resource, std::string &printerUri) {
    if (!args.uri.empty()) {
        char scheme[32], user[256], hostname[256], path[1024];
        // Codes below OK are errors, such as a part too long for its buffer; those above it, such
        // as a missing resource, are warnings and pass. A URI without a port gets the default of
        // its scheme, 631 for ipp.
        if (httpSeparateURI(HTTP_URI_CODING_ALL, args.uri.c_str(), scheme, sizeof scheme, user,
                            sizeof user, hostname, sizeof hostname, &port, path,
                            sizeof path) < HTTP_URI_STATUS_OK)
            return false;
        host = hostname;
        resource = path;
        if (!args.printer.empty() && !resource.starts_with("/ipp/print/"))
            resource = "/ipp/print/" + args.printer;
        // Built again from the parts because the resource may have changed. The port is always
        // written out and a user name in the given URI is left behind.
        printerUri = std::string(scheme) + "://" + host + ":" + std::to_string(port) + resource;
        return true;
    }
    // The socket's name follows the name the program was started by. Run as /usr/bin/kit by user
    // 1000 with TMPDIR unset or empty, this gives /tmp/kit1000.sock; another name, user or TMPDIR
    // gives another path.
    const std::string base = std::filesystem::path(program).filename().string();
    if (getuid() == 0) {
        host = "/run/" + base + ".sock";
    } else {
        const char *tmp = std::getenv("TMPDIR");
        host = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + base + std::to_string(getuid()) +
               ".sock";
    }
    // Tests only that the path exists. A socket with no server behind it passes here and is
    // reported by the connect in Submit.
    if (access(host.c_str(), F_OK) != 0)
        return false;
    // libcups takes a host that begins with "/" as a domain socket, so the port is not used. The
    // URI still needs some host name, and localhost fills that place.
    port = 0;
    resource = "/ipp/print/" + args.printer;
    printerUri = "ipp://localhost" + resource;
    return true;
}

// The first value of the named attribute as text. A null message, a missing attribute and a value
// that is not a string all give "", since a std::string must not be built from null.
std::string Text(ipp_t *ipp, const char *name) {
    ipp_attribute_t *attr = ipp ? ippFindAttribute(ipp, name, IPP_TAG_ZERO) : nullptr;
    const char *value = attr ? ippGetString(attr, 0, nullptr) : nullptr;
    return value ? value : "";
}

// Waits for the job to end: 0 when it printed, else 1 with why on stderr.
int AwaitJob(http_t *http, const std::string &printerUri, const std::string &resource,
             const char *program, const std::string &file, int id) {
    using namespace std::chrono_literals;
    // The zero time point stands for "not seen to end yet"; the first poll that finds the job
    // aborted or canceled replaces it and starts the 2 second grace.
    std::chrono::steady_clock::time_point ended{};
    for (;;) {
        // Built anew on each round, because cupsDoRequest frees the request it is given.
        ipp_t *request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                     printerUri.c_str());
        ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                     cupsUser());
        const IppPtr response(cupsDoRequest(http, request, resource.c_str()));
        ipp_attribute_t *state =
            response ? ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM) : nullptr;
        // Covers both a failed exchange and an answer without the state. Leaving here keeps the
        // loop from polling a job it can learn nothing about.
        if (!state) {
            std::fprintf(stderr, "%s: Unable to get the state of job %d: %s\n", program, id,
                         cupsLastErrorString());
            return 1;
        }
        // Only completed, aborted and canceled can end the wait. A pending, held or stopped job is
        // polled for as long as it stays so.
        const int value = ippGetInteger(state, 0);
        if (value == IPP_JSTATE_COMPLETED)
            return 0;
        const std::string message = Text(response.get(), "job-state-message");
        // PAPPL's bare words at the end are followed by the job's reason
        // within a moment.
        const bool over = value == IPP_JSTATE_ABORTED || value == IPP_JSTATE_CANCELED;
        if (over && ended == std::chrono::steady_clock::time_point{})
            ended = std::chrono::steady_clock::now();
        // A job first seen with "Job aborted." is polled again: if the text changes, the new text
        // is printed at once, and if not, the bare words are printed once more than 2 seconds have
        // passed. Any other message is printed at first sight.
        if (over && (message != "Job aborted." || std::chrono::steady_clock::now() - ended > 2s)) {
            std::fprintf(stderr, "%s: Job %d ('%s') %s: %s\n", program, id, file.c_str(),
                         value == IPP_JSTATE_ABORTED ? "aborted" : "canceled", message.c_str());
            return 1;
        }
        std::this_thread::sleep_for(100ms);
    }
}

// The job's attributes: -o options as IPP encodes them, a custom size
// named in "media" as the media-col of that size (PAPPL 1.3.1 takes custom
// sizes only so), and copies.
void AddJobAttributes(ipp_t *request, const Arguments &args) {
    cups_option_t *options = nullptr;
    int count = 0;
    for (const std::string &option : args.options)
        count = cupsParseOptions(option.c_str(), count, &options);
    // Added after the -o options, because cupsAddOption replaces an option of the same name: "-o
    // copies=2 -n 3" asks for 3 copies.
    if (!args.copies.empty())
        count = cupsAddOption("copies", args.copies.c_str(), count, &options);
    // What this function encodes itself stays out of what libcups encodes.
    cups_option_t *rest = nullptr;
    int restCount = 0;
    for (int i = 0; i < count; ++i) {
        const std::string_view name = options[i].name, value = options[i].value;
        const pwg_media_t *custom =
            name == "media" && value.starts_with("custom_") ? pwgMediaForPWG(options[i].value)
                                                            : nullptr;
        int number = 0;
        // The whole value has to be a number that fits an int: "4" gives 4, while "4in" stops
        // early and "99999999999" is out of range, so both go to libcups as text. The three names
        // excluded are enums in IPP, and an integer tag would give them the wrong type.
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
        const bool integer = error == std::errc() && end == value.data() + value.size() &&
                             !value.empty() && name != "orientation-requested" &&
                             name != "print-quality" && name != "finishings";
        // libcups gives these sizes in hundredths of a millimetre, the unit media-size uses, so a
        // 50x30mm label becomes 5000 by 3000. A custom name it cannot resolve is left for libcups
        // to encode as it stands.
        if (custom && custom->width > 0 && custom->length > 0) {
            ipp_t *size = ippNew();
            ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", custom->width);
            ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", custom->length);
            ipp_t *col = ippNew();
            ippAddCollection(col, IPP_TAG_ZERO, "media-size", size);
            ippAddCollection(request, IPP_TAG_JOB, "media-col", col);
            // ippAddCollection takes its own reference to a collection, so these calls release
            // only the ones held here, and the request keeps its media-col.
            ippDelete(size);
            ippDelete(col);
        } else if (integer) {
            // libcups encodes a number it does not know as a name: print-speed,
            // print-darkness and the vendor options are integers.
            ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, options[i].name, number);
        } else {
            restCount = cupsAddOption(options[i].name, options[i].value, restCount, &rest);
        }
    }
    cupsEncodeOptions2(request, restCount, rest, IPP_TAG_JOB);
    // The request holds copies of the names and values, so both option arrays can go as soon as
    // the encoding is done.
    cupsFreeOptions(restCount, rest);
    cupsFreeOptions(count, options);
}

// The result belongs to the caller until cupsDoRequest or cupsDoFileRequest takes and frees it.
// One request therefore cannot serve for both validating and printing.
ipp_t *JobRequest(ipp_op_t op, const Arguments &args, const std::string &printerUri,
                  const std::string &file, const std::string &format) {
    ipp_t *request = ippNewRequest(op);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 printerUri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    const std::string name = std::filesystem::path(file).filename().string();
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, name.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 format.c_str());
    // Comes last: attributes are written in the order they were added, and IPP wants the operation
    // group ahead of the job group.
    AddJobAttributes(request, args);
    return request;
}

// Returns 0 when the job completed and 1 after one message on stderr. Nothing goes to the server
// for a file whose format is not recognised.
int SubmitFile(http_t *http, const Arguments &args, const std::string &printerUri,
               const std::string &resource, const char *program, const std::string &file) {
    const std::string format = FormatOf(file);
    if (format.empty()) {
        std::fprintf(stderr,
                     "%s: Unable to print '%s': its document format is not supported "
                     "(client-error-document-format-not-supported); the printer prints %s.\n",
                     program, file.c_str(), kFormatNames);
        return 1;
    }
    // An option the printer would ignore or replace (a speed out of its
    // range ...) is refused before anything prints: PAPPL 1.3.1 would print
    // the job without it.
    const IppPtr validated(cupsDoRequest(
        http, JobRequest(IPP_OP_VALIDATE_JOB, args, printerUri, file, format), resource.c_str()));
    // Stricter than the check after printing: "ok, but attributes ignored or substituted" is
    // status 1, above IPP_STATUS_OK at 0, and refuses the file here.
    if (!validated || ippGetStatusCode(validated.get()) > IPP_STATUS_OK) {
        std::fprintf(stderr, "%s: Unable to print '%s': %s\n", program, file.c_str(),
                     cupsLastErrorString());
        return 1;
    }
    const IppPtr response(cupsDoFileRequest(http,
                                            JobRequest(IPP_OP_PRINT_JOB, args, printerUri, file,
                                                       format),
                                            resource.c_str(), file.c_str()));
    // Statuses 1 and 2, ignored and conflicting attributes, are still successes: the job exists by
    // now and has to be waited for.
    if (!response || ippGetStatusCode(response.get()) > IPP_STATUS_OK_CONFLICTING) {
        std::fprintf(stderr, "%s: Unable to print '%s': %s\n", program, file.c_str(),
                     cupsLastErrorString());
        return 1;
    }
    ipp_attribute_t *id = ippFindAttribute(response.get(), "job-id", IPP_TAG_INTEGER);
    if (!id) {
        std::fprintf(stderr, "%s: Unable to print '%s': no job id in the answer.\n", program,
                     file.c_str());
        return 1;
    }
    // The id is flushed before the wait starts, so a script reading a pipe has it while the job is
    // still printing.
    std::printf("%d\n", ippGetInteger(id, 0));
    std::fflush(stdout);
    return AwaitJob(http, printerUri, resource, program, file, ippGetInteger(id, 0));
}

} // namespace

std::optional<int> Submit(int argc, char *argv[]) {
    Arguments args;
    if (!Parse(argc, argv, args))
        return std::nullopt;
    std::string host, resource, printerUri;
    int port = 0;
    if (!Destination(args, argv[0], host, port, resource, printerUri))
        return std::nullopt; // no server here: PAPPL's submit says what to do
    // The host may be a name or a socket path. The connection attempt gives up after 30000 ms, and
    // the unique_ptr closes the connection on every way out.
    const std::unique_ptr<http_t, HttpClose> http(httpConnect2(
        host.c_str(), port, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1, 30000, nullptr));
    if (!http) {
        std::fprintf(stderr, "%s: Unable to connect to the server: %s\n", argv[0],
                     cupsLastErrorString());
        return 1;
    }
    // One failure does not stop the rest: if the second of three files is refused, the third is
    // still sent and the result is 1.
    int status = 0;
    for (const std::string &file : args.files)
        if (SubmitFile(http.get(), args, printerUri, resource, argv[0], file) != 0)
            status = 1;
    return status;
}

} // namespace thermkit::app
