#include "emu_device.h"
#include "guard.h"

#include "file_name.h"
#include "devices.h"
#include "job.h"
#include "output_dir.h"
#include "report.h"
#include "stream.h"

#include <cups/sidechannel.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

namespace thermkit::app {

namespace {

namespace fs = std::filesystem;

constexpr const char *kScheme = "thermemu";

struct FileClose {
    void operator()(std::FILE *file) const { std::fclose(file); }
};

// One open emulated device: what its current job has sent so far.
struct EmuDevice {
    std::string uri;
    std::string printer;
    std::size_t bytesPerSecond = 0; // "rate=N" in the URI: a slow link
    std::vector<unsigned char> bytes;
    std::vector<thermemu::ScEvent> events;
    // The job's stream file, written as the bytes come, as the backend
    // writes its own: a watcher sees the job's progress.
    std::filesystem::path jobDir;
    std::unique_ptr<std::FILE, FileClose> stream;
    // A write of the job's failed: PAPPL's buffered writes and its flush
    // report none, so the job's end does.
    bool writeFailed = false;
};

std::mutex registryMutex;
std::set<EmuDevice *> registry; // the devices of our scheme that are open

EmuDevice *Ours(pappl_device_t *device) {
    auto *data = static_cast<EmuDevice *>(papplDeviceGetData(device));
    const std::lock_guard lock(registryMutex);
    return registry.count(data) ? data : nullptr;
}

std::string QueryValue(std::string_view uri, std::string_view key) {
    const auto query = uri.find('?');
    if (query == std::string_view::npos)
        return {};
    std::string_view rest = uri.substr(query + 1);
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        const auto eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == key)
            return std::string(pair.substr(eq + 1));
        rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    }
    return {};
}

// A device line of the emulator's devices file:
//   class uri "make-and-model" "info" "device-id" "location"
struct DeviceLine {
    std::string uri, makeAndModel, info, deviceId;
};

std::optional<DeviceLine> ParseLine(std::string_view line) {
    std::vector<std::string> fields;
    std::size_t i = 0;
    while (i < line.size() && fields.size() < 6) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= line.size())
            break;
        std::string field;
        if (line[i] == '"') {
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '\\' && i + 1 < line.size())
                    ++i;
                field += line[i];
            }
            ++i;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t')
                field += line[i++];
        }
        fields.push_back(std::move(field));
    }
    if (fields.size() < 5 || !fields[1].starts_with(std::string(kScheme) + ":"))
        return std::nullopt;
    return DeviceLine{fields[1], fields[2], fields[3], fields[4]};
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

// --- the scheme's callbacks ---------------------------------------------------

bool List(pappl_device_cb_t cb, void *data, pappl_deverror_cb_t, void *) {
    for (const DeviceLine &device : ListedDevices())
        if (cb(device.info.c_str(), device.uri.c_str(), device.deviceId.c_str(), data))
            return true;
    return false;
}

bool Open(pappl_device_t *device, const char *device_uri, const char *) {
    auto emu = std::make_unique<EmuDevice>();
    emu->uri = device_uri ? device_uri : "";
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
    const std::lock_guard lock(registryMutex);
    registry.erase(emu.get());
}

ssize_t Read(pappl_device_t *, void *, std::size_t) { return 0; }

ssize_t Write(pappl_device_t *device, const void *buffer, std::size_t bytes) {
    EmuDevice *emu = Ours(device);
    if (!emu)
        return -1;
    const auto *p = static_cast<const unsigned char *>(buffer);
    emu->bytes.insert(emu->bytes.end(), p, p + bytes);
    if (emu->stream) {
        std::fwrite(buffer, 1, bytes, emu->stream.get());
        std::fflush(emu->stream.get());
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
            if (written < 0)
                if (EmuDevice *emu = Ours(device))
                    emu->writeFailed = true;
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
        emu->bytes.clear();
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
        emu->events.push_back(
            {emu->bytes.size(), CUPS_SC_CMD_DRAIN_OUTPUT, CUPS_SC_STATUS_OK});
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
    bool streamSaved = false;
    if (!folderError.empty()) {
        // Nothing is written there.
    } else if (emu->stream && emu->jobDir == settings.output_dir) {
        streamSaved = std::fflush(emu->stream.get()) == 0 && !std::ferror(emu->stream.get());
    } else if (const std::unique_ptr<std::FILE, FileClose> whole(
                   thermemu::open_output_file(settings.output_dir / "stream", "wb"));
               whole) {
        streamSaved = std::fwrite(emu->bytes.data(), 1, emu->bytes.size(), whole.get()) ==
                          emu->bytes.size() &&
                      std::fflush(whole.get()) == 0;
    }
    emu->stream.reset();
    bool logSaved = false;
    if (folderError.empty())
        if (const std::unique_ptr<std::FILE, FileClose> log(
                thermemu::open_output_file(settings.output_dir / "sidechannel.log", "w"));
            log) {
            std::fputs("# bytes-consumed command answer\n", log.get());
            for (const thermemu::ScEvent &event : emu->events)
                std::fprintf(log.get(), "%zu DRAIN_OUTPUT OK\n", event.offset);
            logSaved = std::fflush(log.get()) == 0 && !std::ferror(log.get());
        }
    if (emu->writeFailed) {
        *error = "a write to the printer failed";
        emu->bytes.clear();
        emu->events.clear();
        return false;
    }
    if (!folderError.empty() || !streamSaved || !logSaved) {
        *error = "cannot save into " + settings.output_dir.string() +
                 (folderError.empty() ? std::string() : ": " + folderError);
        return false;
    }

    const thermview::ParseResult parsed = thermview::Parse(
        std::span<const unsigned char>(emu->bytes.data(), emu->bytes.size()));
    std::string why;
    const bool saved = thermemu::SaveReport(settings, emu->bytes, emu->events, parsed, &why);
    emu->bytes.clear();
    emu->events.clear();
    if (!parsed.ok) {
        *error = "malformed label stream: " + parsed.error;
        return false;
    }
    if (!saved) {
        *error = why;
        return false;
    }
    return true;
}

} // namespace thermkit::app
