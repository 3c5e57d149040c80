#include "admin.h"

#include "strutil.h"

#include <cerrno>
#include <cstdio>
#include <sys/socket.h>

// How the queue URIs reach a private scheduler: every request travels over a
// connection to cupsServer() and ippPort(), and the scheduler finds the queue
// by the URI's resource (/printers/NAME) alone. With CUPS_SERVER=HOST:PORT
// libcups takes both host and port from that variable, so ippPort() returns
// PORT and the URIs built here name the loopback host with that port; the
// port-less URI of delete_printer works the same way.

namespace thermkit {

namespace {

constexpr std::size_t kUriSize = 1024;

void assemble_uri(char *uri, std::size_t urisize, int port, const char *resource_format,
                  const char *name) noexcept {
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, static_cast<int>(urisize), "ipp", nullptr,
                     kLoopbackHost, port, resource_format, name);
}

} // namespace

void scheduler_queue_name(const char *table_name, char *name, std::size_t size) noexcept {
    std::size_t n = 0;
    for (; table_name[n] != '\0' && n + 1 < size; ++n)
        name[n] = table_name[n] == ' ' ? '_' : table_name[n];
    name[n] = '\0';
}

HttpPtr connect_scheduler() noexcept {
    const char *server = cupsServer(); // sets ippPort() from CUPS_SERVER first
    // Created unconnected, then connected, so that a failure leaves errno
    // with the attempt's own reason rather than what closing the handle set.
    HttpPtr http(
        httpConnect2(server, ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 0, nullptr));
    if (http && httpReconnect2(http.get(), 30000, nullptr) != 0) {
        const int error = httpError(http.get());
        http.reset();
        errno = error;
    }
    return http;
}

bool last_request_failed() noexcept {
    return cupsLastError() > IPP_STATUS_OK_CONFLICTING;
}

int get_printer_type(http_t *http, const char *name, char *uri, std::size_t urisize) noexcept {
    assemble_uri(uri, urisize, ippPort(), "/printers/%s", name);

    ipp_t *request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "printer-type");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    const IppPtr response(cupsDoRequest(http, request, "/"));

    int type = 0;
    if (ipp_attribute_t *attr =
            response ? ippFindAttribute(response.get(), "printer-type", IPP_TAG_ENUM) : nullptr) {
        type = ippGetInteger(attr, 0);
        if (type & CUPS_PRINTER_CLASS)
            assemble_uri(uri, urisize, ippPort(), "/classes/%s", name);
    }
    return type;
}

IppPtr new_modify_request(http_t *http, const char *name) noexcept {
    char uri[kUriSize];
    const int type = get_printer_type(http, name, uri, sizeof uri);

    // The scheduler names a queue after its URI, where a space arrives as
    // "%20": the queue is created with "_" in its place.
    const MallocString queue_uri = str_replace(uri, "%20", "_");
    if (!queue_uri)
        return nullptr;

    IppPtr request(ippNewRequest((type & CUPS_PRINTER_CLASS) ? IPP_OP_CUPS_ADD_MODIFY_CLASS
                                                             : IPP_OP_CUPS_ADD_MODIFY_PRINTER));
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 queue_uri.get());
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    return request;
}

int enable_printer(http_t *http, const char *name) noexcept {
    IppPtr request = new_modify_request(http, name);
    if (!request) {
        std::printf("%s: %s\n", "lpadmin", "out of memory");
        return 1;
    }
    ippAddInteger(request.get(), IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_IDLE);
    ippAddBoolean(request.get(), IPP_TAG_PRINTER, "printer-is-accepting-jobs", 1);
    ippDelete(cupsDoRequest(http, request.release(), "/admin/"));

    if (last_request_failed()) {
        std::printf("%s: %s\n", "lpadmin", cupsLastErrorString());
        return 1;
    }
    return 0;
}

int delete_printer(http_t *http, const char *name) noexcept {
    ipp_t *request = ippNewRequest(IPP_OP_CUPS_DELETE_PRINTER);
    char uri[kUriSize];
    assemble_uri(uri, sizeof uri, 0, "/printers/%s", name);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippDelete(cupsDoRequest(http, request, "/admin/"));
    return last_request_failed() ? 1 : 0;
}

} // namespace thermkit
