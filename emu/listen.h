// Network mode of the emulated printer: a raw TCP port on the loopback
// interface, as a network label printer takes jobs on port 9100. Every
// connection is one job: what arrives until the sender closes its side is
// decoded and saved as the backend saves a job (see job.h).
#pragma once

#include <cstddef>
#include <filesystem>
#include <iosfwd>

namespace thermemu {

struct ListenSettings {
    int port = 0; // 0: any free port
    // Receives a job-N folder per connection that sends anything, N
    // counting from 1 past the folders already there.
    std::filesystem::path output_dir;
    std::size_t max_job_bytes = std::size_t{256} << 20; // a job beyond is cut off
};

// Listens on 127.0.0.1, says "thermemu: listening on 127.0.0.1:PORT" (the
// port taken) on out, and takes jobs one at a time until SIGTERM or SIGINT.
// Returns the program's exit status: 0, or 1 when the port cannot be had.
int Listen(const ListenSettings &settings, std::ostream &out);

} // namespace thermemu
