#include "credentials.h"

#include "private_dir.h"

#include <cups/cups.h>

#include <dlfcn.h>

#include <filesystem>

#include <mutex>

namespace thermkit::app {

namespace {

std::mutex folderMutex;
std::string folder; // guarded by folderMutex

using SetCredentials = int (*)(const char *, const char *, int);

SetCredentials LibcupsSetCredentials() {
    static const SetCredentials set =
        reinterpret_cast<SetCredentials>(dlsym(RTLD_NEXT, "cupsSetServerCredentials"));
    return set;
}

} // namespace

std::string KeepCredentialsIn(const std::string &path) {
    // The state's folder may be new too (~/.config).
    std::error_code ignored;
    if (const std::filesystem::path parent = std::filesystem::path(path).parent_path();
        !parent.empty())
        std::filesystem::create_directories(parent, ignored);
    if (std::string why = PrivateDirectory(path); !why.empty())
        return why;
    const std::lock_guard lock(folderMutex);
    folder = path;
    return "";
}

} // namespace thermkit::app

// PAPPL sets libcups's default folder (path NULL) each time the host name
// is set; the application's folder stands in for it.
extern "C" int cupsSetServerCredentials(const char *path, const char *common_name,
                                        int auto_create) {
    const thermkit::app::SetCredentials set = thermkit::app::LibcupsSetCredentials();
    if (!set)
        return 0;
    std::string own;
    if (!path) {
        const std::lock_guard lock(thermkit::app::folderMutex);
        own = thermkit::app::folder;
    }
    return set(own.empty() ? path : own.c_str(), common_name, auto_create);
}
