/*
 * Draws a table of a printer's supplies, with a bar for a level from 0 to 100 and a word for any
 * other. ReplaceSuppliesPage registers the callback at the printer's path and binds the printer's
 * ID to it. A request then runs in the guard, finds the printer by that ID, checks the login and
 * writes the page.
 */
#include "supplies_page.h"

#include "guard.h"

#include <cstdint>

namespace thermkit::app {

namespace {

constexpr const char *kSubpath = "supplies";

bool Serve(pappl_client_t *client, void *data) {
    // The pointer carries a number, not an address, so a printer deleted since the page was
    // registered is not found and gives a 404.
    const int id = static_cast<int>(reinterpret_cast<std::intptr_t>(data));
    pappl_printer_t *printer =
        papplSystemFindPrinter(papplClientGetSystem(client), nullptr, id, nullptr);
    if (!printer)
        return papplClientRespond(client, HTTP_STATUS_NOT_FOUND, nullptr, nullptr, 0, 0);
    // When this is false PAPPL has already sent the client its answer, so the request counts as
    // handled and nothing more may be written.
    if (!papplClientHTMLAuthorize(client))
        return true;
    pappl_supply_t supplies[PAPPL_MAX_SUPPLY];
    const int count = papplPrinterGetSupplies(printer, PAPPL_MAX_SUPPLY, supplies);
    papplClientHTMLPrinterHeader(client, printer, "Supplies", 0, nullptr, nullptr);
    papplClientHTMLPuts(client, "<div class=\"row\"><div class=\"col-12\">\n"
                                "<table class=\"list\" summary=\"Supplies\"><tbody>\n");
    for (int i = 0; i < count; ++i) {
        const pappl_supply_t &supply = supplies[i];
        papplClientHTMLPuts(client, "<tr><th>");
        // The description is plain text; unescaped, a "<" in it would be read as markup.
        papplClientHTMLEscape(client, supply.description, 0);
        papplClientHTMLPuts(client, "</th><td>");
        // 0 and 100 are both known levels and get a bar.
        if (supply.level < 0 || supply.level > 100)
            papplClientHTMLPuts(client, "unknown");
        else
            papplClientHTMLPrintf(client,
                                  "<meter min=\"0\" max=\"100\" value=\"%d\">%d%%</meter> %d%%",
                                  supply.level, supply.level, supply.level);
        papplClientHTMLPuts(client, "</td></tr>\n");
    }
    if (count <= 0)
        papplClientHTMLPuts(client, "<tr><td>No supplies are reported.</td></tr>\n");
    papplClientHTMLPuts(client, "</tbody></table>\n</div></div>\n");
    papplClientHTMLPrinterFooter(client);
    return true;
}

// PAPPL's resource callback, in the guard.
bool ServePage(pappl_client_t *client, void *data) {
    return Guarded(client, "the supplies page", false, [&] { return Serve(client, data); });
}

} // namespace

void ReplaceSuppliesPage(pappl_printer_t *printer) {
    char path[256];
    if (!papplPrinterGetPath(printer, kSubpath, path, sizeof path))
        return;
    pappl_system_t *system = papplPrinterGetSystem(printer);
    // PAPPL's page is taken away first, so that the path is free for this callback.
    papplSystemRemoveResource(system, path);
    papplSystemAddResourceCallback(
        system, path, "text/html", ServePage,
        reinterpret_cast<void *>(static_cast<std::intptr_t>(papplPrinterGetID(printer))));
}

} // namespace thermkit::app
