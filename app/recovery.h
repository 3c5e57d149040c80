// Jobs across a crash or a stop. The application notes in STATE.jobs (STATE
// being the state file's StateBase) the last job each printer started and
// the job it prints, as each job's run starts and ends. At start, once
// PAPPL has loaded its state:
// - each printer's next job id passes every id it gave before, also those
//   of jobs that PAPPL's last saved state does not know (their files in
//   the spool folder, the last job started), so that no id is given twice;
// - the job that was printing when the server stopped is printed again
//   from its first label (interrupted-jobs=reprint, the default) or ends
//   canceled with a message that says so (interrupted-jobs=cancel);
// - the printers' waiting jobs start, oldest first, without waiting for
//   a new job to arrive.
#pragma once

#include <pappl/pappl.h>

#include <string>
#include <string_view>

namespace thermkit::app {

enum class Interrupted { reprint, cancel };

// "reprint" or "cancel"; false for another word.
bool ParseInterrupted(std::string_view word, Interrupted &choice);

// Before PAPPL loads its state: a job the state file has as printing,
// which no run prints any more, is made pending again (reprint) or
// canceled (cancel), through a temporary file.
void MendStateFile(const std::string &stateFile, Interrupted choice);

// Sets where the notes go (before any job runs).
void KeepJobNotes(const std::string &stateFile);

// As a job's run starts and ends (from the job's thread, no PAPPL lock held).
void NoteJobStarted(int printer, int job);
void NoteJobEnded(int printer, int job);

// Whether a job's run is going on (no PAPPL lock is taken).
bool AnyJobPrinting();

// After PAPPL's state is loaded, before the system runs: ids, the
// interrupted job, and the waiting jobs held for their order.
void RecoverJobs(pappl_system_t *system, const std::string &spoolDirectory, Interrupted choice);

// From the main loop with no PAPPL lock held, once the system runs: starts
// the oldest waiting job of each printer. Does nothing after its first call.
void StartRecoveredJobs(pappl_system_t *system);

} // namespace thermkit::app
