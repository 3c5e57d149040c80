/*
 * Once a second, a timer on PAPPL's main loop looks at each printer for one that is stopped while
 * a job is still processing, which marks a device that cannot be opened. The first such sight
 * records a stall under the printer's name, with the reason found by a short connection attempt,
 * and puts it on printer and job. Later checks either clear the stall or, past the timeout, cancel
 * the job. JobReachedDevice clears the visible marks from the job's side without touching the
 * stall map, so the next check that finds no waiting job drops the entry.
 */
#include "device_watch.h"

#include "log.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <vector>

namespace thermkit::app {

namespace {

constexpr int kDefaultTimeout = 300;
constexpr int kConnectMilliseconds = 500; // the watch runs on PAPPL's main loop

// A printer found waiting for its device, and since when.
struct Stall {
    int jobId = 0;
    std::time_t since = 0;
    // Found once when the stall begins and reused when giving up, so the device is not probed at
    // every check.
    std::string failure;
    bool gaveUp = false; // canceled, and ending
};

struct Watch {
    int timeout = kDefaultTimeout;
    std::map<std::string, Stall> stalls; // by printer name; the main loop's alone
};

void AddName(pappl_printer_t *printer, void *data) {
    if (const char *name = papplPrinterGetName(printer))
        static_cast<std::vector<std::string> *>(data)->emplace_back(name);
}

// Leaves the caller's 0 in place when no active job is processing.
void FindProcessing(pappl_job_t *job, void *data) {
    if (papplJobGetState(job) == IPP_JSTATE_PROCESSING)
        *static_cast<int *>(data) = papplJobGetID(job);
}

// Tries each address the host resolves to until one accepts, and returns "" then; otherwise the
// message carries the last address's error. The time limit is per address, so two silent ones hold
// the main loop for about a second.
std::string SocketFailure(const std::string &host, const std::string &port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (const int error = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); error != 0)
        return "Unable to look up " + host + ": " + gai_strerror(error);
    std::string failure = "Unable to connect to " + host + ":" + port;
    int lastError = ETIMEDOUT;
    bool connected = false;
    for (addrinfo *a = found; a && !connected; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            continue;
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            connected = true;
        } else if (errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            // Stays a timeout when poll sees nothing; once the socket is writable, SO_ERROR
            // replaces it with 0 or the connection's real error.
            int error = ETIMEDOUT;
            socklen_t length = sizeof error;
            if (poll(&p, 1, kConnectMilliseconds) == 1)
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            connected = error == 0;
            lastError = error;
        } else {
            lastError = errno;
        }
        close(fd);
    }
    freeaddrinfo(found);
    return connected ? std::string() : failure + ": " + std::strerror(lastError);
}

// Puts the printer's state right for what its device does now.
void Check(pappl_system_t *system, Watch &watch, const std::string &name) {
    pappl_printer_t *printer =
        papplSystemFindPrinter(system, ("/ipp/print/" + name).c_str(), 0, nullptr);
    if (!printer)
        return;
    int processing = 0;
    // Stopped with a job under way: PAPPL is waiting for the device (a
    // pause by the user lets the job under way end first).
    if (papplPrinterGetState(printer) == IPP_PSTATE_STOPPED)
        papplPrinterIterateActiveJobs(printer, FindProcessing, &processing, 1, 0);
    auto stall = watch.stalls.find(name);
    // No job is waiting any more: the device opened, or the job ended or was canceled.
    if (!processing) {
        if (stall == watch.stalls.end())
            return;
        // Canceled while it waited: the wait's message goes with the reason.
        if (pappl_job_t *job = papplPrinterFindJob(printer, stall->second.jobId);
            job && !stall->second.gaveUp &&
            (papplJobGetReasons(job) & PAPPL_JREASON_PRINTER_STOPPED)) {
            papplJobSetReasons(job, PAPPL_JREASON_NONE, PAPPL_JREASON_PRINTER_STOPPED);
            papplJobSetMessage(job, "%s", "");
        }
        papplPrinterSetReasons(printer, PAPPL_PREASON_NONE, PAPPL_PREASON_OFFLINE);
        if (!stall->second.gaveUp)
            LogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Device is online again.");
        watch.stalls.erase(stall);
        return;
    }
    pappl_job_t *job = papplPrinterFindJob(printer, processing);
    if (!job)
        return;
    const std::time_t now = std::time(nullptr);
    // A different job on the same printer starts its own wait: after job 7 gives up, job 8 gets
    // the full timeout.
    if (stall == watch.stalls.end() || stall->second.jobId != processing) {
        const char *uri = papplPrinterGetDeviceURI(printer);
        Stall fresh{processing, now, DeviceFailure(uri ? uri : "")};
        // The probe got through although PAPPL is still waiting, so only a general reason can be
        // given.
        if (fresh.failure.empty())
            fresh.failure = "Unable to open device";
        papplPrinterSetReasons(printer, PAPPL_PREASON_OFFLINE, PAPPL_PREASON_NONE);
        papplJobSetReasons(job, PAPPL_JREASON_PRINTER_STOPPED, PAPPL_JREASON_NONE);
        papplJobSetMessage(job, "%s; waiting for the printer.", fresh.failure.c_str());
        LogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "%s; job %d waits for the printer.",
                   fresh.failure.c_str(), processing);
        stall = watch.stalls.insert_or_assign(name, std::move(fresh)).first;
    }
    // With a timeout of 300, a stall first seen at second 1000 ends at the first check from 1300
    // on; 0 waits without end.
    if (!stall->second.gaveUp && watch.timeout > 0 &&
        now - stall->second.since >= watch.timeout) {
        papplJobSetMessage(job, "%s; gave up after %d seconds.", stall->second.failure.c_str(),
                           watch.timeout);
        LogJob(job, PAPPL_LOGLEVEL_ERROR, "%s; canceled after %d seconds.",
               stall->second.failure.c_str(), watch.timeout);
        // Taking off the stopped reason also makes JobReachedDevice and the clearing step above
        // leave the give-up message alone.
        papplJobSetReasons(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, PAPPL_JREASON_PRINTER_STOPPED);
        papplJobCancel(job);
        // The entry stays until the job stops processing; erasing it here would let the next check
        // record a new stall for the same job.
        stall->second.gaveUp = true;
    }
}

bool CheckAll(pappl_system_t *system, void *data) {
    Watch &watch = *static_cast<Watch *>(data);
    // Names first: no call back into PAPPL while it holds the printer list.
    std::vector<std::string> names;
    papplSystemIteratePrinters(system, AddName, &names);
    for (const std::string &name : names)
        Check(system, watch, name);
    // True keeps the timer repeating.
    return true;
}

} // namespace

void JobReachedDevice(pappl_job_t *job) {
    if (!(papplJobGetReasons(job) & PAPPL_JREASON_PRINTER_STOPPED))
        return;
    papplJobSetReasons(job, PAPPL_JREASON_NONE, PAPPL_JREASON_PRINTER_STOPPED);
    papplJobSetMessage(job, "Printing.");
    papplPrinterSetReasons(papplJobGetPrinter(job), PAPPL_PREASON_NONE, PAPPL_PREASON_OFFLINE);
}

bool ParseDeviceTimeout(const char *value, int *seconds, std::string *why) {
    if (!value || !*value) {
        *seconds = kDefaultTimeout;
        return true;
    }
    char *end = nullptr;
    errno = 0;
    const long parsed = std::strtol(value, &end, 10);
    // Trailing text such as "30s" leaves end short of the terminator, and a number too big for
    // long sets errno. *seconds is untouched on failure.
    if (*end || errno || parsed < 0 || parsed > 86400 * 7) {
        *why = std::string("device-timeout \"") + value +
               "\" is not a number of seconds from 0 (no limit) to 604800";
        return false;
    }
    *seconds = static_cast<int>(parsed);
    return true;
}

std::string DeviceFailure(std::string_view uri) {
    constexpr std::string_view kSocket = "socket://";
    if (!uri.starts_with(kSocket))
        return "Unable to open device " + std::string(uri);
    std::string_view rest = uri.substr(kSocket.size());
    rest = rest.substr(0, rest.find_first_of("/?"));
    std::string host(rest), port = "9100";
    // A closing bracket means an IPv6 host, whose own colons must not be taken for the port's.
    if (const auto colon = rest.rfind(':');
        colon != std::string_view::npos && rest.find(']') == std::string_view::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    } else if (rest.starts_with("[")) {
        // For "[a::b]:9101" the bracket closes at 5, so the host is the 4 characters from 1 and
        // the port starts at 7.
        const auto close = rest.find(']');
        host = rest.substr(1, close - 1);
        if (close + 1 < rest.size() && rest[close + 1] == ':')
            port = rest.substr(close + 2);
    }
    return SocketFailure(host, port);
}

void WatchDevices(pappl_system_t *system, int timeoutSeconds) {
    static Watch watch; // lives as long as the system's timers
    // Set before the timer is added, so the first check already uses it.
    watch.timeout = timeoutSeconds;
    papplSystemAddTimerCallback(system, 0, 1, CheckAll, &watch);
}

} // namespace thermkit::app
