#include "emu_device.h"
#include "guard.h"

#include "file_name.h"
#include "device.h"
#include "devices.h"
#include "file.h"
#include "job.h"
#include "output_dir.h"
#include "report.h"
#include "stream.h"

#include <cups/sidechannel.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace thermkit::app {

namespace {

namespace fs = std::filesystem;

constexpr const char *kScheme = "thermemu";

// Labels past this many get no preview files: a job of thousands of labels
// leaves a summary of each, and previews of the first.
constexpr std::size_t kMaxPreviews = 100;

// One open emulated device: its current job, reported label by label as
// the labels arrive, so that no job is held whole in memory.
struct EmuDevice {
    std::string uri;
    std::string printer;
    std::size_t bytesPerSecond = 0; // "rate=N" in the URI: a slow link
    std::vector<unsigned char> pending; // the bytes of the label under way
    std::size_t pendingOffset = 0;      // in the stream, of pending's first byte
    std::size_t sent = 0;               // the job's bytes so far
    std::size_t labels = 0;             // labels reported
    std::size_t searched = 0;           // pending's bytes searched for a page end
    std::string malformed;              // the stream's first error, once found
    bool reportFailed = false;
    std::string reportError;
    // The summary's lines of the labels so far (an unnamed temporary file).
    FilePtr labelLines;
    std::vector<thermemu::ScEvent> events;
    // The job's stream file, written as the bytes come, as the backend
    // writes its own: a watcher sees the job's progress.
    std::filesystem::path jobDir;
    FilePtr stream;
    // A write of the job's failed: PAPPL's buffered writes and its flush
    // report none, so the job's end does.
    bool writeFailed = false;
};

std::mutex registryMutex;
std::set<EmuDevice *> registry; // the devices of our scheme that are open

// Finds our data for a device, or null. The pointer is only compared until it is found in the
// registry, since a device of another scheme may hold data of a different type.
EmuDevice *Ours(pappl_device_t *device) {
    auto *data = static_cast<EmuDevice *>(papplDeviceGetData(device));
    const std::lock_guard lock(registryMutex);
    return registry.count(data) ? data : nullptr;
}

// A device line of the emulator's devices file:
//   class uri "make-and-model" "info" "device-id" "location"
struct DeviceLine {
    std::string uri, makeAndModel, info, deviceId;
};

std::optional<DeviceLine> ParseLine(std::string_view line) {
    const std::vector<std::string> fields = DeviceLineFields(line);
    if (fields.size() <= kDeviceId || !fields[kDeviceUri].starts_with(std::string(kScheme) + ":"))
        return std::nullopt;
    return DeviceLine{fields[kDeviceUri], fields[kDeviceMakeAndModel], fields[kDeviceInfo],
                      fields[kDeviceId]};
}

std::vector<DeviceLine> ListedDevices() {
    std::vector<DeviceLine> devices;
    for (const std::string &line : thermemu::configured_devices())
        if (std::optional<DeviceLine> device = ParseLine(line))
            devices.push_back(std::move(*device));
    return devices;
}

std::string JobFolderName(pappl_job_t *job) { return "job-" + std::to_string(papplJobGetID(job)); }

// The job's folder under the printer's.
fs::path JobDir(const EmuDevice &emu, pappl_job_t *job) {
    return thermemu::output_root() / PrinterFileName(emu.printer) / JobFolderName(job);
}

// Makes the job's folder, each level checked; "" or why not.
std::string MakeJobDir(const EmuDevice &emu, pappl_job_t *job) {
    return thermemu::make_output_dir(thermemu::output_root(),
                                     {PrinterFileName(emu.printer), JobFolderName(job)});
}

// "page N, offset M: what" of a parse of pending as the stream's.
std::string StreamError(const EmuDevice &emu, const thermview::ParseResult &parsed) {
    const std::size_t colon = parsed.error.find(": ");
    const std::string what =
        colon == std::string::npos ? parsed.error : parsed.error.substr(colon + 2);
    return "page " + std::to_string(emu.labels + parsed.pages.size()) + ", offset " +
           std::to_string(emu.pendingOffset + parsed.errorOffset) + ": " + what;
}

// Reports the labels in pending that another follows, and drops their
// bytes: a label's drains are counted up to the next label's first byte. At
// the job's end (last) the rest is reported too, or the stream's error.
void Digest(EmuDevice &emu, bool last) {
    if (!emu.malformed.empty() || (emu.pending.empty() && !last))
        return;
    thermview::ParseResult parsed =
        thermview::Parse(std::span<const unsigned char>(emu.pending.data(), emu.pending.size()));
    // A parse that ran out of bytes waits for more; any other error, or
    // running out at the job's end, is the stream's.
    const bool broken = !parsed.ok && (last || parsed.errorOffset < emu.pending.size());
    if (broken)
        emu.malformed = StreamError(emu, parsed);
    const bool all = last || broken;
    const std::size_t count = parsed.pages.size();
    for (std::size_t i = 0; i < count && (all || i + 1 < count); ++i) {
        thermview::Page &page = parsed.pages[i];
        const std::size_t end =
            i + 1 < count ? emu.pendingOffset + parsed.pages[i + 1].offset : SIZE_MAX;
        page.offset += emu.pendingOffset;
        if (page.dataOffset)
            page.dataOffset += emu.pendingOffset;
        std::ostringstream lines;
        const std::size_t number = ++emu.labels;
        if (!thermemu::ReportLabel(lines, emu.jobDir, number, page, end, emu.events,
                                   number <= kMaxPreviews, &emu.reportError))
            emu.reportFailed = true;
        if (number == kMaxPreviews + 1)
            lines << "  (no previews from here on: only the first " << kMaxPreviews
                  << " labels of a job have them)\n";
        const std::string text = lines.str();
        if (!emu.labelLines ||
            std::fwrite(text.data(), 1, text.size(), emu.labelLines.get()) != text.size())
            emu.reportFailed = true;
    }
    const std::size_t consumed = all ? emu.pending.size() : count ? parsed.pages.back().offset : 0;
    emu.pending.erase(emu.pending.begin(),
                      emu.pending.begin() + static_cast<std::ptrdiff_t>(consumed));
    if (all)
        std::vector<unsigned char>().swap(emu.pending);
    emu.pendingOffset += consumed;
    emu.searched = emu.pending.size();
}

// --- the scheme's callbacks ---------------------------------------------------

bool List(pappl_device_cb_t cb, void *data, pappl_deverror_cb_t, void *) {
    // A true result from the callback ends the listing early.
    for (const DeviceLine &device : ListedDevices())
        if (cb(device.info.c_str(), device.uri.c_str(), device.deviceId.c_str(), data))
            return true;
    return false;
}

bool Open(pappl_device_t *device, const char *device_uri, const char *) {
    auto emu = std::make_unique<EmuDevice>();
    emu->uri = device_uri ? device_uri : "";
    // A missing or non-numeric rate converts to 0, which means no delay.
    emu->bytesPerSecond = std::strtoul(QueryValue(emu->uri, "rate").c_str(), nullptr, 10);
    {
        const std::lock_guard lock(registryMutex);
        registry.insert(emu.get());
    }
    papplDeviceSetData(device, emu.release()); // taken back by Close
    return true;
}

void Close(pappl_device_t *device) {
    std::unique_ptr<EmuDevice> emu(Ours(device));
    if (!emu)
        return;
    // Locked only now because Ours takes the same non-recursive mutex. The lock is declared after
    // emu, so it is released before the device is freed, by which time the registry has forgotten
    // it.
    const std::lock_guard lock(registryMutex);
    registry.erase(emu.get());
}

ssize_t Read(pappl_device_t *, void *, std::size_t) { return 0; }

ssize_t Write(pappl_device_t *device, const void *buffer, std::size_t bytes) {
    EmuDevice *emu = Ours(device);
    if (!emu)
        return -1;
    const auto *p = static_cast<const unsigned char *>(buffer);
    emu->sent += bytes;
    if (emu->stream) {
        std::fwrite(buffer, 1, bytes, emu->stream.get());
        std::fflush(emu->stream.get());
        if (emu->malformed.empty()) {
            emu->pending.insert(emu->pending.end(), p, p + bytes);
            // Only a page end can complete a label.
            const std::string_view text(reinterpret_cast<const char *>(emu->pending.data()),
                                        emu->pending.size());
            const std::size_t from = emu->searched > thermview::kPageEnd.size()
                                         ? emu->searched - thermview::kPageEnd.size()
                                         : 0;
            emu->searched = emu->pending.size();
            if (text.find(thermview::kPageEnd, from) != std::string_view::npos)
                Digest(*emu, false);
        }
    }
    if (emu->bytesPerSecond)
        std::this_thread::sleep_for(std::chrono::duration<double>(
            static_cast<double>(bytes) / static_cast<double>(emu->bytesPerSecond)));
    return static_cast<ssize_t>(bytes);
}

pappl_preason_t Status(pappl_device_t *) { return PAPPL_PREASON_NONE; }

char *DeviceId(pappl_device_t *device, char *buffer, std::size_t size) {
    EmuDevice *emu = Ours(device);
    if (!emu || !size)
        return nullptr;
    // The listed URI must equal the opened one exactly, query included. An ID longer than the
    // buffer is cut to fit.
    for (const DeviceLine &line : ListedDevices())
        if (line.uri == emu->uri && !line.deviceId.empty()) {
            std::snprintf(buffer, size, "%s", line.deviceId.c_str());
            return buffer;
        }
    return nullptr;
}

} // namespace

void RegisterEmulatorDevice() {
    papplDeviceAddScheme(
        kScheme, PAPPL_DEVTYPE_CUSTOM_LOCAL,
        [](pappl_device_cb_t cb, void *data, pappl_deverror_cb_t err_cb, void *err_data) {
            return Guarded(static_cast<pappl_system_t *>(nullptr), "the emulated printer's list",
                           false, [&] { return List(cb, data, err_cb, err_data); });
        },
        [](pappl_device_t *device, const char *uri, const char *name) {
            return Guarded(device, "opening the emulated printer", false,
                           [&] { return Open(device, uri, name); });
        },
        [](pappl_device_t *device) {
            GuardedVoid(device, "closing the emulated printer", [&] { Close(device); });
        },
        Read,
        [](pappl_device_t *device, const void *buffer, std::size_t bytes) {
            const ssize_t written = Guarded(device, "the emulated printer's write", ssize_t{-1},
                                            [&] { return Write(device, buffer, bytes); });
            if (written < 0) {
                if (EmuDevice *emu = Ours(device))
                    emu->writeFailed = true;
                errno = EIO; // not EINTR or EAGAIN, which PAPPL would try again on
            }
            return written;
        },
        Status,
        [](pappl_device_t *device, char *buffer, std::size_t size) {
            return Guarded(device, "the emulated printer's device ID", static_cast<char *>(nullptr),
                           [&] { return DeviceId(device, buffer, size); });
        });
}

void EmulatorStartJob(pappl_device_t *device, pappl_job_t *job) {
    if (EmuDevice *emu = Ours(device)) {
        emu->pending.clear();
        emu->pendingOffset = emu->sent = emu->labels = emu->searched = 0;
        emu->malformed.clear();
        emu->reportFailed = false;
        emu->reportError.clear();
        emu->labelLines.reset(std::tmpfile());
        emu->events.clear();
        emu->writeFailed = false;
        if (const char *name = papplPrinterGetName(papplJobGetPrinter(job)))
            emu->printer = name;
        emu->jobDir = JobDir(*emu, job);
        // Not opened: the job's end says why and saves the stream in one piece.
        emu->stream.reset(MakeJobDir(*emu, job).empty()
                              ? thermemu::open_output_file(emu->jobDir / "stream", "wb")
                              : nullptr);
    }
}

void EmulatorDrain(pappl_device_t *device) {
    if (EmuDevice *emu = Ours(device))
        emu->events.push_back({emu->sent, CUPS_SC_CMD_DRAIN_OUTPUT, CUPS_SC_STATUS_OK});
}

bool EmulatorEndJob(pappl_device_t *device, pappl_job_t *job, std::string *error) {
    EmuDevice *emu = Ours(device);
    if (!emu)
        return true;
    thermemu::JobSettings settings;
    settings.job_id = std::to_string(papplJobGetID(job));
    if (const char *user = papplJobGetUsername(job))
        settings.user = user;
    if (const char *title = papplJobGetName(job))
        settings.title = title;
    settings.copies = "1";
    settings.device_uri = emu->uri;
    settings.queue = emu->printer;
    settings.output_dir = JobDir(*emu, job);

    const std::string folderError = MakeJobDir(*emu, job);
    // The stream went to its file as it came; without that file nothing
    // of the job was kept.
    const bool streamSaved = folderError.empty() && emu->stream &&
                             emu->jobDir == settings.output_dir &&
                             std::fflush(emu->stream.get()) == 0 && !std::ferror(emu->stream.get());
    emu->stream.reset();
    bool logSaved = false;
    if (folderError.empty())
        if (const FilePtr log(
                thermemu::open_output_file(settings.output_dir / "sidechannel.log", "w"));
            log) {
            std::fputs("# bytes-consumed command answer\n", log.get());
            for (const thermemu::ScEvent &event : emu->events)
                std::fprintf(log.get(), "%zu DRAIN_OUTPUT OK\n", event.offset);
            logSaved = std::fflush(log.get()) == 0 && !std::ferror(log.get());
        }
    const auto forget = [&] {
        std::vector<unsigned char>().swap(emu->pending);
        emu->events.clear();
        emu->labelLines.reset();
    };
    if (emu->writeFailed) {
        *error = "a write to the printer failed";
        forget();
        return false;
    }
    if (!folderError.empty() || !streamSaved || !logSaved) {
        *error = "cannot save into " + settings.output_dir.string() +
                 (folderError.empty() ? std::string() : ": " + folderError);
        forget();
        return false;
    }

    Digest(*emu, true);
    std::ofstream summary(settings.output_dir / "summary", std::ios::trunc);
    thermemu::ReportJob(summary, settings, emu->sent, emu->labels, emu->malformed, emu->events);
    if (std::FILE *lines = emu->labelLines.get(); lines && std::fflush(lines) == 0) {
        std::rewind(lines);
        char buffer[65536];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, lines)) > 0;)
            summary.write(buffer, static_cast<std::streamsize>(n));
    }
    summary.close();
    const bool saved = summary && !emu->reportFailed;
    const std::string why =
        emu->reportError.empty() ? "cannot write the summary" : emu->reportError;
    const std::string malformed = emu->malformed;
    forget();
    if (!malformed.empty()) {
        *error = "malformed label stream: " + malformed;
        return false;
    }
    if (!saved) {
        *error = why;
        return false;
    }
    return true;
}

} // namespace thermkit::app
