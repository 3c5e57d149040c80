#include "dnssd_announce.h"

#include <atomic>
#include <set>
#include <string>
#include <vector>

namespace thermkit::app {

namespace {

std::atomic<bool> mdnsClient{false};

struct Announced {
    std::set<std::string> names; // the main loop's alone after the start
};

void AddName(pappl_printer_t *printer, void *data) {
    if (const char *name = papplPrinterGetName(printer))
        static_cast<std::vector<std::string> *>(data)->emplace_back(name);
}

bool Announce(pappl_system_t *system, void *data) {
    Announced &announced = *static_cast<Announced *>(data);
    // Names first: no call back into PAPPL while it holds the printer list.
    std::vector<std::string> names;
    papplSystemIteratePrinters(system, AddName, &names);
    for (const std::string &name : names) {
        if (!mdnsClient || !announced.names.insert(name).second)
            continue;
        pappl_printer_t *printer =
            papplSystemFindPrinter(system, ("/ipp/print/" + name).c_str(), 0, nullptr);
        char dnssd[256] = "";
        if (printer && papplPrinterGetDNSSDName(printer, dnssd, sizeof dnssd) && *dnssd)
            papplPrinterSetDNSSDName(printer, dnssd);
    }
    // A printer deleted and added again is new again.
    std::set<std::string> now(names.begin(), names.end());
    std::erase_if(announced.names, [&](const std::string &name) { return !now.count(name); });
    return true;
}

} // namespace

void NoteMdnsClient(bool connected) { mdnsClient = connected; }

void AnnounceNewPrinters(pappl_system_t *system) {
    static Announced announced; // lives as long as the system's timers
    // The printers there before the server runs PAPPL announces itself.
    std::vector<std::string> names;
    papplSystemIteratePrinters(system, AddName, &names);
    announced.names = std::set<std::string>(names.begin(), names.end());
    papplSystemAddTimerCallback(system, 0, 1, Announce, &announced);
}

} // namespace thermkit::app
