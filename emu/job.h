// Job mode of the emulated printer: what CUPS hands a backend for a job, and
// the run that takes the label stream in while serving the side channel.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace thermemu {

// One side-channel request as the printer saw it.
struct ScEvent {
    std::size_t offset = 0; // stream bytes consumed when it was answered
    int command = 0;
    int status = 0; // of the answer
};

struct JobSettings {
    std::string job_id;
    std::string user;
    std::string title;
    std::string copies;
    std::string options;
    std::optional<std::string> file; // the job's file; standard input when unset
    std::string device_uri;
    std::string queue;
    std::filesystem::path output_dir; // where this job's files go
    std::size_t bytes_per_second = 0; // 0: as fast as the stream comes
    std::string device_id;
};

// Settings from the backend arguments (job-id user title copies options
// [file]) and the environment CUPS gives a backend: DEVICE_URI, PRINTER,
// PPD (the queue's PPD, for the device ID: see job_device_id) and
// THERMEMU_OUTPUT, the folder that receives one job-ID folder per job
// (default: $TMPDIR/thermemu). The device URI may carry "rate=N" in its
// query to read at most N bytes per second, like a slow printer link.
JobSettings SettingsFromArguments(const std::vector<std::string> &args);

// Reads the stream until its end, answering side-channel requests on fd 4
// as they come (a drain once every byte received so far is consumed), and
// saves the stream, the side-channel log, a PNG per label and a summary.
// Returns the backend exit status: CUPS_BACKEND_OK, or CUPS_BACKEND_FAILED
// for a malformed stream or output that cannot be saved.
int RunJob(const JobSettings &settings);

} // namespace thermemu
