// thermemu: an emulated thermal label printer, run by CUPS as a backend.
// Without arguments it lists its devices (discovery); the scheme it reports
// for is the name it was started under, so one program installed under
// several schemes (thermemu, dnssd, socket, ...) reports every device once.
// With the job arguments it prints: it takes the label stream in and saves
// it, with a preview of every label (see job.h). With --listen PORT it is a
// network printer on a loopback port (see listen.h).
#include "devices.h"
#include "job.h"
#include "listen.h"

#include <cstdio>
#include <cstdlib>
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
    // thermemu --listen PORT [--output DIR]
    if (argc >= 3 && std::string_view(argv[1]) == "--listen") {
        thermemu::ListenSettings settings;
        char *end = nullptr;
        const long port = std::strtol(argv[2], &end, 10);
        const char *output = std::getenv("THERMEMU_OUTPUT");
        const char *tmp = std::getenv("TMPDIR");
        settings.output_dir = output && *output ? std::filesystem::path(output)
                                                : std::filesystem::path(tmp && *tmp ? tmp : "/tmp") /
                                                      "thermemu";
        if (argc == 5 && std::string_view(argv[3]) == "--output")
            settings.output_dir = argv[4];
        if (*end || port < 0 || port > 65535 || (argc != 3 && argc != 5)) {
            std::fprintf(stderr, "Usage: thermemu --listen PORT [--output DIR]\n");
            return 1;
        }
        settings.port = static_cast<int>(port);
        return thermemu::Listen(settings, std::cout);
    }
    if (argc == 1) {
        thermemu::list_devices(std::cout, scheme, thermemu::configured_devices());
        return 0;
    }
    if (argc == 6 || argc == 7)
        return thermemu::RunJob(
            thermemu::SettingsFromArguments(std::vector<std::string>(argv + 1, argv + argc)));
    std::fprintf(stderr,
                 "Usage: %.*s job-id user title copies options [file]\n"
                 "       thermemu --listen PORT [--output DIR]\n",
                 static_cast<int>(scheme.size()), scheme.data());
    return 1;
}
