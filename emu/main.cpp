// thermemu: an emulated thermal label printer, run by CUPS as a backend.
// Without arguments it lists its devices (discovery); the scheme it reports
// for is the name it was started under, so one program installed under
// several schemes (thermemu, dnssd, socket, ...) reports every device once.
// With the job arguments it prints: it takes the label stream in and saves
// it, with a preview of every label (see job.h).
#include "devices.h"
#include "job.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string_view program_name(const char *argv0) {
    const std::string_view path(argv0 ? argv0 : "thermemu");
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace

int main(int argc, char *argv[]) {
    const std::string_view scheme = program_name(argv[0]);
    if (argc == 1) {
        thermemu::list_devices(std::cout, scheme, thermemu::configured_devices());
        return 0;
    }
    if (argc == 6 || argc == 7)
        return thermemu::RunJob(
            thermemu::SettingsFromArguments(std::vector<std::string>(argv + 1, argv + argc)));
    std::fprintf(stderr, "Usage: %.*s job-id user title copies options [file]\n",
                 static_cast<int>(scheme.size()), scheme.data());
    return 1;
}
