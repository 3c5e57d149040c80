// A client sub-command's connection to the server (its local socket, or -u
// URI) and the IPP requests the kit's own sub-commands send over it.
#pragma once

#include "handles.h"

#include <cups/cups.h>

#include <memory>
#include <string>
#include <vector>

namespace thermkit::app::client {

using thermkit::HttpPtr;
using thermkit::IppPtr;

// A printer as the system lists it; PAPPL 1.3.1 gives a printer created
// since the server started printer-id 0 in its own attributes, while the
// system's list has the real one.
struct Printer {
    int id = 0;
    std::string name;
    std::string resource; // "/ipp/print/NAME"
};

struct Server {
    HttpPtr http;
    std::string base;       // "ipp://localhost", "ipp://127.0.0.1:8631"
    std::string uriPrinter; // the printer an -u printer URI names

    std::string SystemUri() const { return base + "/ipp/system"; }
    std::string UriOf(const Printer &printer) const { return base + printer.resource; }
    // A request with the operation attributes every request carries, and
    // the printer's or system's URI.
    ipp_t *Request(ipp_op_t op, const Printer *printer) const;
    // Sends it; the response, or null with *error set when it failed.
    IppPtr Send(ipp_t *request, const std::string &resource, std::string *error) const;
    // Every printer of the system, and the default one's id.
    bool Printers(std::vector<Printer> *printers, int *defaultId, std::string *error) const;
    // The printer -d names (or the -u printer URI, or the default printer).
    bool Find(const std::string &name, Printer *printer, std::string *error) const;
};

// A server answers on the local socket (one a killed server left does not).
bool Reachable(const std::string &socket);

// The program's name, as its messages begin.
const std::string &ProgramName();

// Writes "PROGRAM: message" to standard error; returns the exit status 1.
int Fail(const std::string &message);

// Changes the printer's options as "modify -o NAME=VALUE ..." asks: checks
// every name and value against the printer's attributes first, then sends
// them in one request. The exit status.
int Modify(const Server &server, const Printer &printer, int numOptions, cups_option_t *options);

} // namespace thermkit::app::client
