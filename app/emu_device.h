// The emulated printer as a PAPPL device: "thermemu://…" URIs as the CUPS
// backend takes them. Each job's stream is saved as it arrives, and at the
// job's end its drains, a preview of every label and a summary, under
// $THERMEMU_OUTPUT/PRINTER/job-ID/ (the backend's layout, one folder per
// printer), and the devices listed in
// $THERMEMU_DEVICES are found by discovery.
#pragma once

#include <pappl/pappl.h>

#include <string>

namespace thermkit::app {

// Adds the "thermemu" scheme to PAPPL's devices (see RegisterDeviceSchemes).
void RegisterEmulatorDevice();

// The calls below do nothing on any other device.

// A job begins on the device: its folder and stream file are made.
void EmulatorStartJob(pappl_device_t *device, pappl_job_t *job);
// A drain: every byte so far has been flushed to the device.
void EmulatorDrain(pappl_device_t *device);
// The job has ended: saves what it sent. False, with why, when the stream
// is malformed or its files cannot be written.
bool EmulatorEndJob(pappl_device_t *device, pappl_job_t *job, std::string *error);

} // namespace thermkit::app
