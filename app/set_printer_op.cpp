/*
 * Answers IPP requests that PAPPL hands to the application's operation callback. Operation returns
 * true once a request is answered and false to leave it to PAPPL. For kSetPrinterOperation it
 * finds the printer, checks the client's rights, then goes over the request twice: once to check
 * the attributes, once to set them. The second pass relies on what the first let through.
 */
#include "set_printer_op.h"

#include "handles.h"
#include "guard.h"
#include "job_request.h"

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace thermkit::app {

namespace {

// Operation refuses printer attributes not named here. A text attribute added to this list also
// needs its own branch in the setting loop, whose last else takes whatever is left as the
// organizational unit.
constexpr std::string_view kAttributes[] = {"printer-location", "printer-organization",
                                            "printer-organizational-unit",
                                            "orientation-requested-default"};

// The orientation default, the other defaults and every vendor option's as
// they are.
bool SetOrientation(pappl_printer_t *printer, ipp_orient_t orientation) {
    pappl_pr_driver_data_t data;
    if (!papplPrinterGetDriverData(printer, &data))
        return false;
    data.orient_default = orientation;
    const std::unique_ptr<ipp_t, IppDelete> attrs(papplPrinterGetDriverAttributes(printer));
    int count = 0;
    cups_option_t *vendor = nullptr;
    // The vendor defaults are passed along with the driver data, so the present ones are collected
    // first. Each is read from the attribute named after the option, such as "x-default" for
    // option "x", and turned into text; one without a value is left out.
    for (int i = 0; i < data.num_vendor; ++i) {
        const std::string name = std::string(data.vendor[i]) + "-default";
        ipp_attribute_t *value = ippFindAttribute(attrs.get(), name.c_str(), IPP_TAG_ZERO);
        char text[256];
        if (value && ippAttributeString(value, text, sizeof text) > 0)
            count = cupsAddOption(data.vendor[i], text, count, &vendor);
    }
    bool done = papplPrinterSetDriverDefaults(printer, &data, count, vendor);
    // Freed only now, as the call above reads the list.
    cupsFreeOptions(count, vendor);
    // PAPPL reports the orientation default it was created with until the
    // driver data is set again.
    if (done && papplPrinterGetDriverData(printer, &data)) {
        // data was just read again, so the new orientation has to be put into it once more.
        data.orient_default = orientation;
        done = papplPrinterSetDriverData(printer, &data, attrs.get());
    }
    return done;
}

bool Operation(pappl_client_t *client, void *) {
    // A job request refused as it was read.
    if (Guarded(papplClientGetSystem(client), "refusing a job request", false,
                [&] { return AnswerRefusedJob(client); }))
        return true;
    // Any other operation is left to PAPPL.
    if (papplClientGetOperation(client) != kSetPrinterOperation)
        return false;
    pappl_printer_t *printer = papplClientGetPrinter(client);
    if (!printer) {
        papplClientRespondIPP(client, IPP_STATUS_ERROR_NOT_FOUND, "No such printer.");
        return true;
    }
    // HTTP_STATUS_CONTINUE means the client may go on. A client that has not signed in is told so
    // and can try again with credentials; any other refusal is final. This comes before the
    // request's values are looked at.
    if (const http_status_t auth = papplClientIsAuthorized(client); auth != HTTP_STATUS_CONTINUE) {
        papplClientRespondIPP(client,
                              auth == HTTP_STATUS_UNAUTHORIZED ? IPP_STATUS_ERROR_NOT_AUTHENTICATED
                                                               : IPP_STATUS_ERROR_FORBIDDEN,
                              "Not allowed to change the printer.");
        return true;
    }
    // Every value is checked before any is set.
    ipp_t *request = papplClientGetRequest(client);
    for (ipp_attribute_t *attr = ippFirstAttribute(request); attr;
         attr = ippNextAttribute(request)) {
        const char *name = ippGetName(attr);
        // Passes over the operation group, where the request's own attributes such as the charset
        // are, and the nameless separators between groups. The second loop must skip the same
        // ones.
        if (ippGetGroupTag(attr) != IPP_TAG_PRINTER || !name)
            continue;
        const ipp_tag_t tag = ippGetValueTag(attr);
        const bool text = tag == IPP_TAG_TEXT || tag == IPP_TAG_TEXTLANG;
        const bool known = SetByKitOperation(name) && ippGetCount(attr) == 1;
        const bool orientation = !std::strcmp(name, "orientation-requested-default");
        // An orientation that is not an enum becomes 0, which is below IPP_ORIENT_PORTRAIT, so the
        // range test refuses it too.
        const int value = orientation && tag == IPP_TAG_ENUM ? ippGetInteger(attr, 0) : 0;
        // The order matters: an unknown name or a count other than 1 is refused first, and the
        // string is measured only once its tag is known to be text. A text of 255 bytes passes,
        // one of 256 does not.
        if (!known || (orientation ? value < IPP_ORIENT_PORTRAIT || value > IPP_ORIENT_NONE
                                   : !text || std::strlen(ippGetString(attr, 0, nullptr)) > 255)) {
            papplClientRespondIPPUnsupported(client, attr);
            return true;
        }
    }
    for (ipp_attribute_t *attr = ippFirstAttribute(request); attr;
         attr = ippNextAttribute(request)) {
        const char *name = ippGetName(attr);
        if (ippGetGroupTag(attr) != IPP_TAG_PRINTER || !name)
            continue;
        const std::string_view n = name;
        if (n == "orientation-requested-default") {
            if (!SetOrientation(printer, static_cast<ipp_orient_t>(ippGetInteger(attr, 0)))) {
                papplClientRespondIPP(client, IPP_STATUS_ERROR_INTERNAL,
                                      "Unable to set the orientation.");
                return true;
            }
            continue;
        }
        // The first pass has made sure that this is a single text value.
        const char *value = ippGetString(attr, 0, nullptr);
        if (n == "printer-location")
            papplPrinterSetLocation(printer, value);
        else if (n == "printer-organization")
            papplPrinterSetOrganization(printer, value);
        else
            papplPrinterSetOrganizationalUnit(printer, value);
    }
    papplClientRespondIPP(client, IPP_STATUS_OK, "Printer attributes set.");
    return true;
}

} // namespace

// The match is exact, case included, and attribute must not be null; Operation skips nameless
// attributes before it asks.
bool SetByKitOperation(const char *attribute) {
    for (const std::string_view name : kAttributes)
        if (name == attribute)
            return true;
    return false;
}

// PAPPL keeps one operation callback per system, so setting another would replace Operation, and
// with it the answers to refused job requests.
void AddSetPrinterOperation(pappl_system_t *system) {
    papplSystemSetOperationCallback(system, Operation, nullptr);
}

} // namespace thermkit::app
