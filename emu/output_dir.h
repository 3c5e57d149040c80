// The emulated printer's output folders, made so that another local user
// can neither plant a link in them nor hand over a folder of their own:
// each level is made or opened without following links, and one that
// already exists must be the printer's user's own and writable by nobody
// else.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace thermemu {

// THERMEMU_OUTPUT, or else the printer's user's private folder
// $TMPDIR/thermemu-UID (TMPDIR defaulting to /tmp).
std::filesystem::path output_root();

// Makes root/levels[0]/levels[1]/... as above and returns "" or why not.
// The default root (no THERMEMU_OUTPUT) is made 0700 and must be private
// to the user; a root given in THERMEMU_OUTPUT is taken as it is. The last
// level is the job's folder: an existing one of another user's is refused.
std::string make_output_dir(const std::filesystem::path &root,
                            const std::vector<std::string> &levels);

// Opens a file of an output folder for writing from its start (mode "w" or
// "wb"), never through a link; null with errno when it cannot.
std::FILE *open_output_file(const std::filesystem::path &path, const char *mode);

} // namespace thermemu
