/*
 * Sends IPP requests to the private server, each over a connection of its own, and turns the
 * answers into plain values that tests can compare. SetPrinterAttributes and AddLoadedLabel work
 * on the way in: a callback fills the printer attributes of the request. NextJobCommands checks
 * the way out by printing a page and parsing the stream the emulated printer received. Failures
 * come back as a status or an empty list, not as exceptions.
 */
#include "printer_settings.h"

#include "raster_writer.h"
#include "stream.h"

#include <algorithm>
#include <memory>

namespace thermkit::apptest {

namespace {

struct HttpClose {
    void operator()(http_t *http) const noexcept { httpClose(http); }
};

// Takes over the request: cupsDoRequest frees it, and the path without a connection deletes it, so
// callers must not touch it afterwards. Returns null when there is no connection or no answer.
IppPtr Request(const PrivateApp &app, ipp_t *request, const std::string &resource) {
    std::unique_ptr<http_t, HttpClose> http(httpConnect2("127.0.0.1", app.port(), nullptr, AF_INET,
                                                         HTTP_ENCRYPTION_NEVER, 1, 10000, nullptr));
    if (!http) {
        ippDelete(request);
        return nullptr;
    }
    return IppPtr(cupsDoRequest(http.get(), request, resource.c_str()));
}

} // namespace

ipp_status_t SetPrinterAttributes(const PrivateApp &app, const std::string &printer,
                                  const std::function<void(ipp_t *)> &add, std::string *message) {
    ipp_t *request = ippNewRequest(IPP_OP_SET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 app.PrinterUri(printer).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 "tester");
    // Called after the operation attributes, because IPP wants their group first in a request.
    add(request);
    // Without an answer the caller gets service-unavailable and *message keeps its old value.
    const IppPtr response = Request(app, request, "/ipp/print/" + printer);
    if (!response)
        return IPP_STATUS_ERROR_SERVICE_UNAVAILABLE;
    if (message) {
        ipp_attribute_t *text = ippFindAttribute(response.get(), "status-message", IPP_TAG_TEXT);
        *message = text ? ippGetString(text, 0, nullptr) : "";
    }
    return ippGetStatusCode(response.get());
}

void AddLoadedLabel(ipp_t *request, const std::string &sizeName, int width, int length,
                    const std::string &tracking, int leftOffset, int topOffset) {
    ipp_t *col = ippNew();
    ipp_t *size = ippNew();
    ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", width);
    ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", length);
    // The collection holds its own reference to size, so the ippDelete that follows gives up just
    // this function's hold. The same goes for col below.
    ippAddCollection(col, IPP_TAG_ZERO, "media-size", size);
    ippDelete(size);
    ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-size-name", nullptr, sizeName.c_str());
    ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-source", nullptr, "main-roll");
    ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-type", nullptr, "labels");
    ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-tracking", nullptr, tracking.c_str());
    ippAddInteger(col, IPP_TAG_ZERO, IPP_TAG_INTEGER, "media-left-offset", leftOffset);
    ippAddInteger(col, IPP_TAG_ZERO, IPP_TAG_INTEGER, "media-top-offset", topOffset);
    ippAddCollection(request, IPP_TAG_PRINTER, "media-col-ready", col);
    ippDelete(col);
}

std::vector<std::string> PrinterNames(const PrivateApp &app) {
    ipp_t *request = ippNewRequest(IPP_OP_GET_PRINTERS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "system-uri", nullptr,
                 app.SystemUri().c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 "tester");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "printer-name");
    const IppPtr response = Request(app, request, "/ipp/system");
    std::vector<std::string> names;
    // Each printer has a group of its own with a printer-name in it, so the whole answer is walked
    // instead of looking up one attribute. The separators between groups have a null name and are
    // skipped.
    for (ipp_attribute_t *attr = response ? ippFirstAttribute(response.get()) : nullptr; attr;
         attr = ippNextAttribute(response.get()))
        if (const char *name = ippGetName(attr); name && std::string_view(name) == "printer-name")
            names.push_back(ippGetString(attr, 0, nullptr));
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> NextJobCommands(const PrivateApp &app, const std::string &printer,
                                         int dpi) {
    testsupport::RasterPage page;
    // The page must have the printer's resolution, so the caller passes the dpi that matches the
    // driver.
    page.xres = page.yres = static_cast<unsigned>(dpi);
    const std::filesystem::path file = app.dir() / ("probe-" + printer + ".pwg");
    if (!testsupport::WriteFile(file.string(),
                                testsupport::MakeRaster({page}, -1, CUPS_RASTER_WRITE_PWG)))
        return {};
    const JobResult job = app.Print(printer, file, "image/pwg-raster");
    const thermview::ParseResult stream = thermview::Parse(job.stream);
    // A job that did not complete, a stream that does not parse and a count of labels other than
    // one all give the empty list.
    if (job.state != IPP_JSTATE_COMPLETED || !stream.ok || stream.pages.size() != 1)
        return {};
    return stream.pages.front().commands;
}

} // namespace thermkit::apptest
