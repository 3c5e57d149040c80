/*
 * Edits a client's IPP request in place, after it is read and before PAPPL acts on it.
 * CheckJobRequest puts job operations through the format check, then, where they bring job
 * options, through the speed check and the rewrite of custom media. A failed check calls Refuse,
 * which swaps the operation code and stores the status and text as extra attributes of the
 * request. AnswerRefusedJob later reads them back from that same request. Until CheckJobRequestsOf
 * sets a system, requests pass untouched.
 */
#include "job_request.h"

#include "job_messages.h"
#include "media_hold.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace thermkit::app {

namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";
// Refuse writes the first two and RefusedSpeed the third; AnswerRefusedJob finds them by these
// names.
constexpr const char *kStatus = "thermkit-refused-status";
constexpr const char *kMessage = "thermkit-refused-message";
constexpr const char *kAttribute = "thermkit-refused-attribute";

std::atomic<pappl_system_t *> checked{nullptr};

// The formats PAPPL recognises in data sent as application/octet-stream
// (by the same first bytes it looks at); "" for any other data.
std::string_view Sniffed(const unsigned char *data, std::size_t size) {
    // The size is tested first, so a short peek is no match and memcmp stays within the bytes
    // received.
    const auto starts = [&](std::string_view magic) {
        return size >= magic.size() && !std::memcmp(data, magic.data(), magic.size());
    };
    if (starts("%PDF"))
        return "application/pdf";
    // A fourth byte from 0xe0 to 0xef is required, so the three bytes ff d8 ff alone do not match.
    if (starts("\377\330\377") && size > 3 && data[3] >= 0xe0 && data[3] <= 0xef)
        return "image/jpeg";
    if (starts("\211PNG"))
        return "image/png";
    if (starts("RaS2PwgR"))
        return "image/pwg-raster";
    // The length 8 takes in the null byte after the seven letters, which a view made from the
    // plain literal would leave out.
    if (starts(std::string_view("UNIRAST", 8)))
        return "image/urf";
    return "";
}

bool CarriesDocument(ipp_op_t op) { return op == IPP_OP_PRINT_JOB || op == IPP_OP_SEND_DOCUMENT; }

// The group of the request's last attribute: what is added goes there, as
// PAPPL refuses groups out of order.
ipp_tag_t LastGroup(ipp_t *request) {
    // Stays the operation group when the request has no attributes at all.
    ipp_tag_t group = IPP_TAG_OPERATION;
    for (ipp_attribute_t *attr = ippFirstAttribute(request); attr;
         attr = ippNextAttribute(request))
        group = ippGetGroupTag(attr);
    return group;
}

// Turns the request into a refused one, with its status and reason.
[[gnu::format(printf, 3, 4)]] void Refuse(ipp_t *request, ipp_status_t status,
                                          const char *message, ...) {
    // A longer text is cut at 1023 characters.
    char text[1024];
    va_list args;
    va_start(args, message);
    std::vsnprintf(text, sizeof text, message, args);
    va_end(args);
    ippSetOperation(request, kRefusedJobOperation);
    // Taken before anything is added, so the status and the message land in the same group.
    const ipp_tag_t group = LastGroup(request);
    ippAddInteger(request, group, IPP_TAG_ENUM, kStatus, status);
    ippAddString(request, group, IPP_TAG_TEXT, kMessage, nullptr, text);
}

// A document the printer cannot print; true when refused.
bool RefusedFormat(http_t *http, ipp_t *request, ipp_op_t op) {
    ipp_attribute_t *attr = ippFindAttribute(request, "document-format", IPP_TAG_ZERO);
    const char *named = attr ? ippGetString(attr, 0, nullptr) : nullptr;
    // A missing document-format, or one that is not a string, counts as octet-stream and is judged
    // by the data.
    const std::string_view format = named ? named : kOctetStream;
    if (format == kOctetStream) {
        if (!CarriesDocument(op))
            return false; // no data to tell by yet
        unsigned char header[16];
        // Peeking leaves the bytes in the connection, so the document is still read from its
        // start. Sixteen bytes are enough for the longest signature, which has eight.
        const ssize_t got = httpPeek(http, reinterpret_cast<char *>(header), sizeof header);
        // An empty or failed peek proves nothing about the format, so the request goes on.
        if (got <= 0 || !Sniffed(header, static_cast<std::size_t>(got)).empty())
            return false;
        Refuse(request, IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED,
               "The document's format is not one this printer prints (%s).", kFormatNames);
        return true;
    }
    if (IsPrintableFormat(format))
        return false;
    // The name cannot be null here: a null one became octet-stream and returned above.
    Refuse(request, IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED,
           "The document format %s is not supported; this printer prints %s.", named,
           kFormatNames);
    return true;
}

// The printer a request names in its printer-uri.
pappl_printer_t *PrinterOf(ipp_t *request) {
    pappl_system_t *system = checked.load();
    ipp_attribute_t *uri = ippFindAttribute(request, "printer-uri", IPP_TAG_URI);
    char scheme[32], user[256], host[256], resource[256];
    int port = 0;
    if (!system || !uri ||
        httpSeparateURI(HTTP_URI_CODING_ALL, ippGetString(uri, 0, nullptr), scheme, sizeof scheme,
                        user, sizeof user, host, sizeof host, &port, resource,
                        sizeof resource) < HTTP_URI_STATUS_OK)
        return nullptr;
    // Only the path picks the printer; the host and port of the URI are parsed but not compared.
    return papplSystemFindPrinter(system, resource, 0, nullptr);
}

// A print-speed the printer would print the job without; true when refused.
bool RefusedSpeed(ipp_t *request) {
    ipp_attribute_t *speed = ippFindAttribute(request, "print-speed", IPP_TAG_ZERO);
    // Without a print-speed no printer is looked up, and with no printer or driver data there is
    // no range to judge by, so the request passes.
    pappl_printer_t *printer = speed ? PrinterOf(request) : nullptr;
    pappl_pr_driver_data_t data;
    if (!printer || !papplPrinterGetDriverData(printer, &data))
        return false;
    const int value = ippGetInteger(speed, 0);
    // Exactly one integer is accepted, both bounds included: for a range of 2 to 6, 6 passes,
    // while 7 or a list of two speeds is refused.
    if (ippGetValueTag(speed) == IPP_TAG_INTEGER && ippGetCount(speed) == 1 &&
        value >= data.speed_supported[0] && value <= data.speed_supported[1])
        return false;
    Refuse(request, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES,
           "The print-speed is out of the printer's range %d to %d.", data.speed_supported[0],
           data.speed_supported[1]);
    // Names the offending attribute, which stays in the request for AnswerRefusedJob to return as
    // unsupported.
    ippAddString(request, LastGroup(request), IPP_TAG_KEYWORD, kAttribute, nullptr, "print-speed");
    return true;
}

// A media-col naming a custom size ("custom_60x40mm_60x40mm") by its
// media-size alone: PAPPL would print the loaded label for the name.
void CustomNameOutOfMediaCol(ipp_t *request) {
    ipp_attribute_t *col = ippFindAttribute(request, "media-col", IPP_TAG_BEGIN_COLLECTION);
    ipp_t *value = col ? ippGetCollection(col, 0) : nullptr;
    ipp_attribute_t *name = value ? ippFindAttribute(value, "media-size-name", IPP_TAG_ZERO) : nullptr;
    const char *text = name ? ippGetString(name, 0, nullptr) : nullptr;
    if (!text || !std::string_view(text).starts_with("custom_"))
        return;
    // A media-size already there is kept, and only the name goes.
    if (!ippFindAttribute(value, "media-size", IPP_TAG_BEGIN_COLLECTION)) {
        const pwg_media_t *custom = pwgMediaForPWG(text);
        if (!custom || custom->width <= 0 || custom->length <= 0)
            return;
        ipp_t *size = ippNew();
        // Dimensions are in hundredths of a millimetre: custom_60x40mm_60x40mm gives 6000 and
        // 4000.
        ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", custom->width);
        ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", custom->length);
        ippAddCollection(value, IPP_TAG_ZERO, "media-size", size);
        // The collection holds its own reference, so this drops only ours.
        ippDelete(size);
    }
    // Comes last because text points into this attribute.
    ippDeleteAttribute(value, name);
}

// "media=custom_60x40mm_60x40mm" as the media-col of that size, which
// PAPPL prints; it would print the loaded label instead.
void CustomMediaAsMediaCol(ipp_t *request) {
    // Goes first, since a request that has a media-col returns early below and would keep the
    // custom name inside it.
    CustomNameOutOfMediaCol(request);
    ipp_attribute_t *media = ippFindAttribute(request, "media", IPP_TAG_ZERO);
    const char *name = media ? ippGetString(media, 0, nullptr) : nullptr;
    if (!name || !std::string_view(name).starts_with("custom_") ||
        ippGetGroupTag(media) != IPP_TAG_JOB ||
        ippFindAttribute(request, "media-col", IPP_TAG_ZERO))
        return;
    const pwg_media_t *custom = pwgMediaForPWG(name);
    if (!custom || custom->width <= 0 || custom->length <= 0)
        return;
    ipp_t *size = ippNew();
    ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", custom->width);
    ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", custom->length);
    ipp_t *col = ippNew();
    ippAddCollection(col, IPP_TAG_ZERO, "media-size", size);
    // The name belongs to this attribute, so it must be parsed before the deletion.
    ippDeleteAttribute(request, media);
    ippAddCollection(request, IPP_TAG_JOB, "media-col", col);
    ippDelete(size);
    ippDelete(col);
}

} // namespace

// Keeps the bare pointer without owning it; null turns the checks off again.
void CheckJobRequestsOf(pappl_system_t *system) { checked = system; }

void CheckJobRequest(http_t *http, ipp_t *request) {
    if (!checked.load() || !request)
        return;
    const ipp_op_t op = ippGetOperation(request);
    const bool query = op == IPP_OP_GET_JOB_ATTRIBUTES || op == IPP_OP_GET_JOBS;
    // The printer is looked up only while jobs wait for their labels.
    NoteJobQuery(request, query && AnyHeldForLabels() ? PrinterOf(request) : nullptr);
    if (query || !ippFindAttribute(request, "printer-uri", IPP_TAG_URI))
        return;
    if (op != IPP_OP_PRINT_JOB && op != IPP_OP_VALIDATE_JOB && op != IPP_OP_CREATE_JOB &&
        op != IPP_OP_SEND_DOCUMENT)
        return;
    // A refused request stops here, as its operation is already replaced. Send-Document stops
    // after the format check, since the job's options came with Create-Job.
    if (RefusedFormat(http, request, op) || op == IPP_OP_SEND_DOCUMENT || RefusedSpeed(request))
        return;
    CustomMediaAsMediaCol(request);
    // Validate-Job makes no job, so there is nothing to hold. The others are held after the
    // rewrite, with a custom size already in media-col.
    if (op != IPP_OP_VALIDATE_JOB)
        HoldForLoadedLabels(http, request, PrinterOf(request));
}

bool AnswerRefusedJob(pappl_client_t *client) {
    if (papplClientGetOperation(client) != kRefusedJobOperation)
        return false;
    ipp_t *request = papplClientGetRequest(client);
    ipp_attribute_t *status = ippFindAttribute(request, kStatus, IPP_TAG_ENUM);
    ipp_attribute_t *message = ippFindAttribute(request, kMessage, IPP_TAG_TEXT);
    ipp_attribute_t *name = ippFindAttribute(request, kAttribute, IPP_TAG_KEYWORD);
    // With an attribute named, the answer is built from that attribute, and the stored status and
    // message are not used.
    if (ipp_attribute_t *attr =
            name ? ippFindAttribute(request, ippGetString(name, 0, nullptr), IPP_TAG_ZERO)
                 : nullptr) {
        papplClientRespondIPPUnsupported(client, attr);
        return true;
    }
    // A client can send this operation code itself, without the stored attributes, and then gets a
    // plain bad request. The message may quote the client's format name, so it goes through "%s"
    // and not as the format.
    papplClientRespondIPP(client,
                          status ? static_cast<ipp_status_t>(ippGetInteger(status, 0))
                                 : IPP_STATUS_ERROR_BAD_REQUEST,
                          "%s", message ? ippGetString(message, 0, nullptr) : "Bad request.");
    return true;
}

} // namespace thermkit::app
