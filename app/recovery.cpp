/*
 * Carries job ids and the interrupted job from one run of the server to the next. While jobs run,
 * NoteJobStarted and NoteJobEnded update two maps and rewrite the notes file each time. At start
 * the calls go in order: MendStateFile edits PAPPL's state file before it is loaded, KeepJobNotes
 * reads the last run's notes, RecoverJobs applies them to the loaded printers, and
 * StartRecoveredJobs sets the waiting jobs going. The notes are shared between threads under one
 * mutex.
 */
#include "recovery.h"

#include "persist.h"
#include "printer_turn.h"

#include <atomic>
#include <charconv>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

namespace thermkit::app {

namespace {

namespace fs = std::filesystem;

struct Notes {
    std::mutex mutex; // guards the maps and the file; no PAPPL call is made under it
    std::string file;
    std::map<int, int> started;  // printer id: the last job id it started
    std::map<int, int> printing; // printer id: the job it prints
};

Notes &TheNotes() {
    static Notes notes;
    return notes;
}

// Rewrites the notes file whole through a temporary name (under the mutex).
void WriteNotes(const Notes &notes) {
    // Until KeepJobNotes names the file, the notes live in memory only.
    if (notes.file.empty())
        return;
    const std::string temporary = notes.file + ".saving";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << "# thermkit: the last job each printer started, and the job it prints\n";
        for (const auto &[printer, job] : notes.started)
            out << "started " << printer << ' ' << job << '\n';
        for (const auto &[printer, job] : notes.printing)
            out << "printing " << printer << ' ' << job << '\n';
        if (!out)
            return;
    }
    // The block above has closed the stream, so the text is flushed before the rename. The rename
    // replaces the old file in one step: a reader finds either the old notes or the new.
    std::rename(temporary.c_str(), notes.file.c_str());
}

void ReadNotes(Notes &notes) {
    std::ifstream in(notes.file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string what;
        int printer = 0, job = 0;
        // Skips lines that are not a word and two numbers. The heading line falls out here, since
        // "thermkit:" does not read as a number.
        if (!(words >> what >> printer >> job))
            continue;
        if (what == "started")
            notes.started[printer] = job;
        else if (what == "printing")
            notes.printing[printer] = job;
    }
}

// The highest job id of each printer among the spool folder's job files
// ("p00001j000000046-name.pdf").
std::map<int, int> SpooledIds(const std::string &folder) {
    // Names have fixed columns: 'p', 5 digits, 'j', 9 digits, 16 characters in all.
    // "p00001j000000046-name.pdf" gives printer 1 and job 46. A folder that cannot be opened gives
    // an empty map.
    std::map<int, int> ids;
    std::error_code error;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        int printer = 0, job = 0;
        if (name.size() < 16 || name[0] != 'p' || name[6] != 'j')
            continue;
        const char *text = name.c_str();
        if (std::from_chars(text + 1, text + 6, printer).ec != std::errc() ||
            std::from_chars(text + 7, text + 16, job).ec != std::errc())
            continue;
        ids[printer] = std::max(ids[printer], job);
    }
    return ids;
}

// Points at maps local to RecoverJobs, which stay alive because the printers are iterated before
// it returns.
struct Recovery {
    const std::map<int, int> *spooled, *started, *printing;
    Interrupted choice;
};

void RecoverPrinter(pappl_printer_t *printer, void *data) {
    const Recovery &r = *static_cast<Recovery *>(data);
    const int id = papplPrinterGetID(printer);
    // The next id only ever rises. If PAPPL says 44, the spool holds job 46 and the notes say 47
    // was started, the next id becomes 48.
    int next = papplPrinterGetNextJobID(printer);
    for (const std::map<int, int> *ids : {r.spooled, r.started, r.printing})
        if (const auto found = ids->find(id); found != ids->end())
            next = std::max(next, found->second + 1);
    if (next != papplPrinterGetNextJobID(printer))
        papplPrinterSetNextJobID(printer, next);

    // With reprint nothing is done here, as MendStateFile has already made the job pending. With
    // cancel, a job that it marked canceled still gets its message, but papplJobCancel is called
    // only for one that has not ended.
    if (const auto found = r.printing->find(id);
        found != r.printing->end() && r.choice == Interrupted::cancel)
        if (pappl_job_t *job = papplPrinterFindJob(printer, found->second);
            job && papplJobGetState(job) != IPP_JSTATE_COMPLETED &&
            papplJobGetState(job) != IPP_JSTATE_ABORTED) {
            papplJobSetMessage(job, "Interrupted when the server stopped; not printed again.");
            papplLogJob(job, PAPPL_LOGLEVEL_INFO, "%s", papplJobGetMessage(job));
            if (papplJobGetState(job) < IPP_JSTATE_CANCELED)
                papplJobCancel(job);
        }
    // The jobs held here wait for StartRecoveredJobs.
    PrinterTurn::HoldWaiting(printer);
}

std::atomic<bool> started{false};

void StartPrinter(pappl_printer_t *printer, void *) { PrinterTurn::StartOldest(printer); }

} // namespace

void MendStateFile(const std::string &stateFile, Interrupted choice) {
    std::ifstream in(stateFile);
    // No state file, as on a first start, means nothing to mend.
    if (!in)
        return;
    std::string text, line;
    bool mended = false;
    while (std::getline(in, line)) {
        constexpr std::string_view kPrinting = " state=\"5\"";
        // Only lines that begin with "Job " count, so the same text in another kind of line is
        // left alone.
        if (const std::size_t at = line.find(kPrinting);
            line.starts_with("Job ") && at != std::string::npos) {
            if (choice == Interrupted::reprint) {
                line.replace(at, kPrinting.size(), " state=\"3\"");
                // The start time goes too, as the job is no longer printing. The searched text is
                // 13 characters long, so since + 13 is the first character of the value: for a
                // value of 1700 the closing quote is at since + 17 and 18 characters are erased.
                if (const std::size_t since = line.find(" processing=\""); since != std::string::npos)
                    line.erase(since, line.find('"', since + 13) + 1 - since);
            } else {
                line.replace(at, kPrinting.size(),
                             " state=\"7\" completed=\"" + std::to_string(std::time(nullptr)) + "\"");
            }
            mended = true;
        }
        text += line + '\n';
    }
    in.close();
    // A file with no printing job is not rewritten.
    if (!mended)
        return;
    const std::string temporary = stateFile + ".saving.mend";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << text;
        if (!out)
            return;
    }
    std::rename(temporary.c_str(), stateFile.c_str());
}

// For another word, choice keeps the value it had.
bool ParseInterrupted(std::string_view word, Interrupted &choice) {
    if (word == "reprint")
        choice = Interrupted::reprint;
    else if (word == "cancel")
        choice = Interrupted::cancel;
    else
        return false;
    return true;
}

void KeepJobNotes(const std::string &stateFile) {
    Notes &notes = TheNotes();
    const std::lock_guard lock(notes.mutex);
    notes.file = StateBase(stateFile) + ".jobs";
    std::error_code error;
    // A temporary file may remain from a run that stopped while writing; usually there is none,
    // and the error is ignored.
    fs::remove(notes.file + ".saving", error);
    ReadNotes(notes);
}

void NoteJobStarted(int printer, int job) {
    Notes &notes = TheNotes();
    const std::lock_guard lock(notes.mutex);
    // A reprinted job can have a lower id than the last one started. With 47 noted and job 46
    // starting, started stays 47 while printing becomes 46, so RecoverPrinter still passes 47.
    notes.started[printer] = std::max(notes.started[printer], job);
    notes.printing[printer] = job;
    WriteNotes(notes);
}

void NoteJobEnded(int printer, int job) {
    Notes &notes = TheNotes();
    const std::lock_guard lock(notes.mutex);
    // Erases the note only if it is still this job's. If job 8 has been noted meanwhile, the end
    // of job 7 leaves it in place.
    if (const auto found = notes.printing.find(printer);
        found != notes.printing.end() && found->second == job)
        notes.printing.erase(found);
    WriteNotes(notes);
}

// Between KeepJobNotes and RecoverJobs this also counts the jobs noted by the last run.
bool AnyJobPrinting() {
    Notes &notes = TheNotes();
    const std::lock_guard lock(notes.mutex);
    return !notes.printing.empty();
}

void RecoverJobs(pappl_system_t *system, const std::string &spoolDirectory, Interrupted choice) {
    Notes &notes = TheNotes();
    std::map<int, int> startedIds, printing;
    {
        // Copies are taken so that the mutex is free again before RecoverPrinter calls PAPPL. The
        // printing notes are cleared, or the next start would treat these jobs as interrupted
        // again; the started ids are kept.
        const std::lock_guard lock(notes.mutex);
        startedIds = notes.started;
        printing = notes.printing;
        notes.printing.clear();
        WriteNotes(notes);
    }
    const std::map<int, int> spooled = SpooledIds(spoolDirectory);
    Recovery recovery{&spooled, &startedIds, &printing, choice};
    // Before the system runs: no other thread takes PAPPL's locks yet.
    papplSystemIteratePrinters(system, RecoverPrinter, &recovery);
}

void StartRecoveredJobs(pappl_system_t *system) {
    // exchange tests and sets in one step, so only one caller gets past.
    if (started.exchange(true))
        return;
    // Only ids are gathered while PAPPL iterates, because it holds its lock on the system then and
    // jobs must be started without it. A printer deleted in between is not found and is passed
    // over.
    std::vector<int> ids;
    papplSystemIteratePrinters(
        system, [](pappl_printer_t *printer, void *data) {
            static_cast<std::vector<int> *>(data)->push_back(papplPrinterGetID(printer));
        },
        &ids);
    for (const int id : ids)
        if (pappl_printer_t *printer = papplSystemFindPrinter(system, nullptr, id, nullptr))
            StartPrinter(printer, nullptr);
}

} // namespace thermkit::app
