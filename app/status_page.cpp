#include "status_page.h"

#include "guard.h"
#include "log.h"

#include <cstdint>
#include <string>

// PAPPL's own status page, which the guarded page shows once the button
// pressed (if any) is allowed.
extern "C" void _papplPrinterWebHome(pappl_client_t *client, pappl_printer_t *printer);

namespace thermkit::app {

namespace {

bool Serve(pappl_client_t *client, void *data) {
    const int id = static_cast<int>(reinterpret_cast<std::intptr_t>(data));
    pappl_printer_t *printer =
        papplSystemFindPrinter(papplClientGetSystem(client), nullptr, id, nullptr);
    if (!printer)
        return papplClientRespond(client, HTTP_STATUS_NOT_FOUND, nullptr, nullptr, 0, 0);
    // A button is a change; looking at the page is not.
    if (papplClientGetMethod(client) == HTTP_STATE_POST && !papplClientHTMLAuthorize(client))
        return true;
    _papplPrinterWebHome(client, printer);
    return true;
}

// PAPPL's resource callback, in the guard.
bool ServePage(pappl_client_t *client, void *data) {
    return Guarded(client, "the printer's status page", false, [&] { return Serve(client, data); });
}

} // namespace

void GuardStatusPage(pappl_printer_t *printer) {
    char base[256];
    if (!papplPrinterGetPath(printer, nullptr, base, sizeof base))
        return;
    // The page is the printer's folder: "/NAME/".
    std::string path = base;
    if (!path.ends_with('/'))
        path += '/';
    pappl_system_t *system = papplPrinterGetSystem(printer);
    papplSystemRemoveResource(system, path.c_str());
    papplSystemAddResourceCallback(
        system, path.c_str(), "text/html", ServePage,
        reinterpret_cast<void *>(static_cast<std::intptr_t>(papplPrinterGetID(printer))));
}

} // namespace thermkit::app
