#include "persist.h"
#include "guard.h"
#include "handles.h"

#include "recovery.h"
#include "log.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <pthread.h>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>
#include <unistd.h>
#include <vector>

namespace thermkit::app {

KeptDefaults ReadDefaults(std::istream &in) {
    KeptDefaults printers;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word;
        int id = 0;
        if (!(words >> word) || word != "printer" || !(words >> id))
            continue;
        auto &values = printers[id];
        while (words >> word) {
            const std::size_t eq = word.find('=');
            int value = 0;
            if (eq == std::string::npos)
                continue;
            const char *first = word.data() + eq + 1, *last = word.data() + word.size();
            const auto [end, error] = std::from_chars(first, last, value);
            if (error == std::errc() && end == last)
                values[word.substr(0, eq)] = value;
        }
    }
    return printers;
}

namespace {

namespace fs = std::filesystem;

// ReadDefaults passes over this line because its first word is "#" and not "printer".
constexpr std::string_view kHeader =
    "# thermkit: the printers' defaults that PAPPL's state file does not keep\n";

// The defaults kept in the application's file, by IPP name.
struct Kept {
    std::string_view name;
    // A pointer to member lets one loop over kKept describe, write and restore the defaults; the
    // field must be an int.
    int pappl_pr_driver_data_t::*field;
};
// A further int default needs only a line here. The names are also the keys in the file: after a
// renaming, values saved under the old name are no longer found and PAPPL's loaded value stays.
constexpr Kept kKept[] = {
    {"print-speed-default", &pappl_pr_driver_data_t::speed_default},
    {"print-darkness-default", &pappl_pr_driver_data_t::darkness_default},
    {"printer-darkness-configured", &pappl_pr_driver_data_t::darkness_configured},
};

using Clock = std::chrono::steady_clock;

// Touched only in PAPPL's main loop, from its save callback.
struct Persistence {
    std::string stateFile, defaultsFile;
    std::string saved;   // what the saved files say, as Describe tells it
    std::string seen;    // what Describe told last
    Clock::time_point looked{}, changed{}, unsaved{}; // unsaved: first change not saved
    unsigned long saves = 0; // names each save's temporary files apart
    bool woken = false;      // the first timer has run
    Clock::time_point stopSeen{}; // when a timer first saw a stop asked for
    bool stopping = false;        // the stop that jobs held up is being made
};

// PAPPL 1.3.1 stops only once no job is left, printing or waiting, or a
// minute after it was asked to: a stop that a printing job still holds up
// after this long saves the state, with the waiting jobs and the one
// printing, and ends the process.
constexpr auto kStopGrace = std::chrono::seconds(2);

// A burst of changes (jobs arriving) is saved once, when it has been quiet
// for a moment and no printer prints, and while printers print only every
// few seconds: PAPPL 1.3.1 answers a raster job that comes while its
// printer prints by ending the job under the printer's lock and then the
// system's, and PAPPL's save, which takes the printers' locks under the
// system's, would wait for ever if it ran just then.
constexpr auto kLookEvery = std::chrono::milliseconds(500);
constexpr auto kQuiet = std::chrono::seconds(1);
constexpr auto kLongest = std::chrono::seconds(5);

// Makes a written file last a power failure as well.
void Sync(const std::string &path) {
    // Read-only is enough for fsync, and a folder, which Replace passes too, cannot be opened
    // otherwise. A failure is ignored, as the file itself is already written.
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Puts a written temporary file in place of path.
bool Replace(const std::string &temporary, const std::string &path) {
    // The contents must reach the disk before the rename, or a power failure could leave the real
    // name on a partial file.
    Sync(temporary);
    // rename swaps the file in one step, but only within one file system; callers see to that by
    // adding a suffix to the path itself.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    // The new name is an entry in the folder, so the folder is synced too. A bare file name has an
    // empty parent, which stands for the current folder.
    const fs::path folder = fs::path(path).parent_path();
    Sync(folder.empty() ? "." : folder.string());
    return true;
}

std::string Text(ipp_attribute_t *attr) {
    char value[1024];
    ippAttributeString(attr, value, sizeof value);
    return value;
}

// The vendor options' defaults of a printer, NAME-default by NAME.
std::vector<std::pair<std::string, std::string>>
VendorDefaults(pappl_printer_t *printer, const pappl_pr_driver_data_t &data) {
    std::vector<std::pair<std::string, std::string>> values;
    // The attributes are freed on return, so the values are copied into strings. Null attributes
    // give an empty list.
    const std::unique_ptr<ipp_t, IppDelete> attrs(papplPrinterGetDriverAttributes(printer));
    for (int i = 0; attrs && i < data.num_vendor; ++i) {
        const std::string name = std::string(data.vendor[i]) + "-default";
        if (ipp_attribute_t *attr = ippFindAttribute(attrs.get(), name.c_str(), IPP_TAG_ZERO))
            values.emplace_back(data.vendor[i], Text(attr));
    }
    return values;
}

// The text is only compared with an earlier one and never parsed, so the order of the fields is
// free. A field left out would change without the timer noticing.
void Media(std::ostringstream &out, const char *what, const pappl_media_col_t &m) {
    out << ' ' << what << '=' << m.size_name << ',' << m.size_width << 'x' << m.size_length << ','
        << m.source << ',' << m.type << ',' << m.tracking << ',' << m.left_offset << ','
        << m.top_offset << ',' << m.left_margin << ',' << m.right_margin << ',' << m.top_margin
        << ',' << m.bottom_margin;
}

// What a change of any printer's settings changes.
void DescribePrinter(pappl_printer_t *printer, void *text) {
    std::ostringstream out;
    pappl_pr_driver_data_t data;
    papplPrinterGetDriverData(printer, &data);
    out << "printer " << papplPrinterGetID(printer) << ' ' << papplPrinterGetName(printer) << ' '
        << papplPrinterGetDriverName(printer) << ' ' << papplPrinterGetDeviceURI(printer);
    for (const Kept &kept : kKept)
        out << ' ' << kept.name << '=' << data.*kept.field;
    out << " mode=" << data.mode_configured << " tear=" << data.tear_offset_configured
        << " color=" << data.color_default << " content=" << data.content_default
        << " quality=" << data.quality_default << " scaling=" << data.scaling_default
        << " orientation=" << data.orient_default << " sides=" << data.sides_default
        << " resolution=" << data.x_default << 'x' << data.y_default
        << " identify=" << data.identify_default;
    Media(out, "default", data.media_default);
    for (int i = 0; i < data.num_source && i < PAPPL_MAX_SOURCE; ++i)
        Media(out, "ready", data.media_ready[i]);
    for (const auto &[name, value] : VendorDefaults(printer, data))
        out << ' ' << name << '=' << value;
    char buffer[1024];
    out << " location=" << papplPrinterGetLocation(printer, buffer, sizeof buffer);
    out << " geo=" << papplPrinterGetGeoLocation(printer, buffer, sizeof buffer);
    out << " organization=" << papplPrinterGetOrganization(printer, buffer, sizeof buffer);
    out << " unit=" << papplPrinterGetOrganizationalUnit(printer, buffer, sizeof buffer);
    out << " dnssd=" << papplPrinterGetDNSSDName(printer, buffer, sizeof buffer);
    // The jobs PAPPL's state keeps.
    out << " next-job=" << papplPrinterGetNextJobID(printer)
        << " active=" << papplPrinterGetNumberOfActiveJobs(printer)
        << " completed=" << papplPrinterGetNumberOfCompletedJobs(printer);
    *static_cast<std::string *>(text) += out.str() + '\n';
}

// What the state files say, as one text: a difference is a reason to save.
void NoteId(pappl_printer_t *printer, void *ids) {
    static_cast<std::vector<int> *>(ids)->push_back(papplPrinterGetID(printer)); // takes no lock
}

// Calls f for each printer without the system's lock held: PAPPL's
// iteration holds it, and a printer's lock taken under it waits for ever on
// a PAPPL thread that holds the printer's and waits for the system's.
template <class F> void ForEachPrinter(pappl_system_t *system, F f) {
    std::vector<int> ids;
    papplSystemIteratePrinters(system, NoteId, &ids);
    for (const int id : ids)
        if (pappl_printer_t *printer = papplSystemFindPrinter(system, nullptr, id, nullptr))
            f(printer);
}

bool Printing(pappl_system_t *system) {
    bool printing = false;
    ForEachPrinter(system, [&](pappl_printer_t *printer) {
        printing = printing || papplPrinterGetState(printer) == IPP_PSTATE_PROCESSING;
    });
    return printing;
}

std::string Describe(pappl_system_t *system) {
    std::ostringstream out;
    char buffer[1024];
    auto text = [](const char *value) { return value ? value : ""; };
    out << "system location=" << text(papplSystemGetLocation(system, buffer, sizeof buffer));
    out << " geo=" << text(papplSystemGetGeoLocation(system, buffer, sizeof buffer));
    out << " organization=" << text(papplSystemGetOrganization(system, buffer, sizeof buffer));
    out << " unit=" << text(papplSystemGetOrganizationalUnit(system, buffer, sizeof buffer));
    out << " dnssd=" << text(papplSystemGetDNSSDName(system, buffer, sizeof buffer));
    out << " admin=" << text(papplSystemGetAdminGroup(system, buffer, sizeof buffer));
    out << " print-group=" << text(papplSystemGetDefaultPrintGroup(system, buffer, sizeof buffer));
    out << " password=" << text(papplSystemGetPassword(system, buffer, sizeof buffer));
    pappl_contact_t contact{};
    papplSystemGetContact(system, &contact);
    out << " contact=" << contact.name << ',' << contact.email << ',' << contact.telephone;
    out << " default=" << papplSystemGetDefaultPrinterID(system)
        << " next-printer=" << papplSystemGetNextPrinterID(system) << '\n';
    std::string all = out.str();
    ForEachPrinter(system, [&](pappl_printer_t *printer) { DescribePrinter(printer, &all); });
    return all;
}

// Writes a line such as "printer 2 print-speed-default=10160 print-darkness-default=0
// printer-darkness-configured=50", the form ReadDefaults takes apart. A 0 is written like any
// other value.
void DefaultsLine(pappl_printer_t *printer, void *text) {
    pappl_pr_driver_data_t data;
    papplPrinterGetDriverData(printer, &data);
    std::string line = "printer " + std::to_string(papplPrinterGetID(printer));
    for (const Kept &kept : kKept)
        line += " " + std::string(kept.name) + "=" + std::to_string(data.*kept.field);
    *static_cast<std::string *>(text) += line + '\n';
}

bool WriteDefaults(pappl_system_t *system, const std::string &path, const std::string &suffix) {
    std::string text(kHeader);
    ForEachPrinter(system, [&](pappl_printer_t *printer) { DefaultsLine(printer, &text); });
    const std::string temporary = path + suffix;
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << text;
        out.close();
        if (!out) {
            unlink(temporary.c_str());
            return false;
        }
    }
    return Replace(temporary, path);
}

bool Save(pappl_system_t *system, Persistence &p) {
    const std::string settings = Describe(system);
    std::error_code ignored;
    if (const fs::path folder = fs::path(p.stateFile).parent_path(); !folder.empty())
        fs::create_directories(folder, ignored);
    // Saves that meet each write files of their own; each rename is whole.
    const std::string suffix = ".saving." + std::to_string(getpid()) + "." + std::to_string(p.saves++);
    const std::string temporary = p.stateFile + suffix;
    bool ok = papplSystemSaveState(system, temporary.c_str()) && Replace(temporary, p.stateFile);
    if (!ok) {
        unlink(temporary.c_str());
        LogSystem(system, PAPPL_LOGLEVEL_ERROR, "Unable to save the state in %s.",
                  p.stateFile.c_str());
    }
    if (!WriteDefaults(system, p.defaultsFile, suffix)) {
        LogSystem(system, PAPPL_LOGLEVEL_ERROR, "Unable to save the printers' defaults in %s.",
                  p.defaultsFile.c_str());
        ok = false;
    }
    // Tried once per change: a folder that cannot be written is said once.
    p.saved = settings;
    return ok;
}

// PAPPL's save callback. PAPPL calls it from its main loop holding none of
// its locks, after a change; that is the only place where the application
// reads the printers and saves, because PAPPL takes a printer's lock and
// then the system's elsewhere, while saving takes them the other way round
// (timer callbacks run under the system's lock). It asks to be called again
// at the next pass of the loop, through a setting set to its own value, so
// that changes PAPPL does not flag are saved too and a save put off until
// the changes end is made.
Persistence *thePersistence = nullptr;

// Saves the state, with the waiting jobs and the one printing, and ends the
// process. Called only while a job prints: PAPPL's main loop waits for it,
// so the system is there.
[[noreturn]] void StopNow(pappl_system_t *system) {
    static std::mutex once;
    once.lock(); // never unlocked: one stop
    Save(system, *thePersistence);
    papplLog(system, PAPPL_LOGLEVEL_INFO,
             "Stopping without waiting for the jobs; they print at the next start.");
    std::_Exit(0);
}

// SIGTERM and SIGINT, waited for in a thread of the application's own: PAPPL
// 1.3.1's own handler stops only once no job is left, printing or waiting,
// or a minute later.
void WaitForStopSignals(pappl_system_t *system, sigset_t signals) {
    int signal = 0;
    while (sigwait(&signals, &signal) != 0) {
    }
    LogSystem(system, PAPPL_LOGLEVEL_INFO, "Caught signal %d, stopping.", signal);
    papplSystemShutdown(system);
    // A job that still prints after a moment holds the stop up.
    const Clock::time_point asked = Clock::now();
    while (true) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (AnyJobPrinting() && Clock::now() - asked >= kStopGrace)
            StopNow(system);
    }
}

bool SaveCallback(pappl_system_t *system, void *data) {
    Persistence &p = *static_cast<Persistence *>(data);
    StartRecoveredJobs(system);
    const Clock::time_point now = Clock::now();
    const bool stopping = papplSystemIsShutdown(system);
    if (stopping || now - p.looked >= kLookEvery) {
        p.looked = now;
        std::string state = Describe(system);
        if (state != p.seen) {
            if (p.seen == p.saved)
                p.unsaved = now;
            p.changed = now;
            p.seen = std::move(state);
        }
        if (p.seen != p.saved &&
            (stopping || now - p.unsaved >= kLongest ||
             (now - p.changed >= kQuiet && !Printing(system))))
            Save(system, p);
    }

    papplSystemSetMaxSubscriptions(system, papplSystemGetMaxSubscriptions(system));
    return true;
}

// Keeps PAPPL's main loop passing at least once a second. Timers run under
// the system's lock, so what needs PAPPL's locks is done in a thread of its
// own: PAPPL counts no change before it runs, so the first pass asks for
// the save callback; and a stop that jobs hold up is made there. The
// main loop waits for the printing jobs meanwhile, so the system is still
// there for that thread.
bool Wake(pappl_system_t *system, void *data) {
    Persistence &p = *static_cast<Persistence *>(data);
    if (!std::exchange(p.woken, true)) {
        std::thread([system] {
            papplSystemSetMaxSubscriptions(system, papplSystemGetMaxSubscriptions(system));
        }).detach();
    }
    if (papplSystemIsShutdown(system)) {
        const Clock::time_point now = Clock::now();
        if (p.stopSeen == Clock::time_point{})
            p.stopSeen = now;
        else if (now - p.stopSeen >= kStopGrace && AnyJobPrinting() && !p.stopping) {
            p.stopping = true;
            std::thread([system, &p] {
                Save(system, p);
                papplLog(system, PAPPL_LOGLEVEL_INFO,
                         "Stopping without waiting for the jobs; they print at the next start.");
                std::_Exit(0);
            }).detach();
        }
    }
    return true;
}

// Temporary files of saves that a crash interrupted.
void RemoveLeftovers(const std::string &path) {
    const fs::path file(path);
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    const std::string prefix = file.filename().string() + ".saving.";
    std::error_code error;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder, error))
        if (entry.path().filename().string().starts_with(prefix))
            fs::remove(entry.path(), error);
}

KeptDefaults ReadDefaultsFile(const std::string &path) {
    std::ifstream in(path);
    return ReadDefaults(in);
}

// Whether a saved default is one the printer takes: a speed of 0 (the
// printer's own) or within its speeds, a darkness change of -100 to 100, a
// darkness setting of 0 to 100.
bool InRange(const pappl_pr_driver_data_t &driver, int pappl_pr_driver_data_t::*field, int value) {
    if (field == &pappl_pr_driver_data_t::speed_default)
        return value == 0 ||
               (value >= driver.speed_supported[0] && value <= driver.speed_supported[1]);
    if (field == &pappl_pr_driver_data_t::darkness_default)
        return value >= -100 && value <= 100;
    return value >= 0 && value <= 100;
}

struct Restore {
    pappl_system_t *system;
    std::map<int, std::map<std::string, int>> printers;
};

void RestorePrinter(pappl_printer_t *printer, void *data) {
    Restore &restore = *static_cast<Restore *>(data);
    const auto found = restore.printers.find(papplPrinterGetID(printer));
    if (found == restore.printers.end())
        return;
    pappl_pr_driver_data_t driver;
    papplPrinterGetDriverData(printer, &driver);
    for (const Kept &kept : kKept)
        if (const auto value = found->second.find(std::string(kept.name));
            value != found->second.end()) {
            if (InRange(driver, kept.field, value->second))
                driver.*kept.field = value->second;
            else
                LogPrinter(printer, PAPPL_LOGLEVEL_ERROR,
                           "The saved %s %d is out of range and not restored.",
                           std::string(kept.name).c_str(), value->second);
        }
    // The vendor defaults go back as they are.
    const auto vendor = VendorDefaults(printer, driver);
    std::vector<cups_option_t> options;
    for (const auto &[name, value] : vendor)
        options.push_back({const_cast<char *>(name.c_str()), const_cast<char *>(value.c_str())});
    if (!papplPrinterSetDriverDefaults(printer, &driver, static_cast<int>(options.size()),
                                       options.data()))
        LogPrinter(printer, PAPPL_LOGLEVEL_ERROR,
                   "Unable to restore the speed and darkness defaults.");
}

} // namespace

std::string StateBase(std::string_view stateFile) {
    std::string base(stateFile);
    constexpr std::string_view kSuffix = ".state";
    // Strictly longer, so that a name that is just ".state" does not become empty. A name without
    // the suffix comes back unchanged.
    if (base.size() > kSuffix.size() && base.ends_with(kSuffix))
        base.resize(base.size() - kSuffix.size());
    return base;
}

std::string DefaultsFileFor(std::string_view stateFile) {
    return StateBase(stateFile) + ".defaults";
}

void KeepState(pappl_system_t *system, const std::string &stateFile) {
    static Persistence persistence;
    persistence.stateFile = stateFile;
    persistence.defaultsFile = DefaultsFileFor(stateFile);
    RemoveLeftovers(persistence.stateFile);
    RemoveLeftovers(persistence.defaultsFile);
    papplSystemLoadState(system, stateFile.c_str());
    Restore restore{system, ReadDefaultsFile(persistence.defaultsFile)};
    papplSystemIteratePrinters(system, RestorePrinter, &restore);
    persistence.saved = persistence.seen = Describe(system);
    papplSystemSetSaveCallback(
        system,
        [](pappl_system_t *s, void *data) {
            return Guarded(s, "saving the state", false, [&] { return SaveCallback(s, data); });
        },
        &persistence);
    papplSystemAddTimerCallback(
        system, 0, 1,
        [](pappl_system_t *s, void *data) {
            return Guarded(s, "waking the saving", true, [&] { return Wake(s, data); });
        },
        &persistence);
    thePersistence = &persistence;
    // Before PAPPL starts any thread, which would take the signals too.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread(WaitForStopSignals, system, signals).detach();
}

} // namespace thermkit::app
