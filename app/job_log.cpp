// PAPPL 1.3.1 writes a job's log lines as "[Job N] ...", and job ids are
// per printer: every job line names its printer too, as
// "[Printer NAME] [Job N] ...". Linked into the program itself, this
// papplLogJob is the one PAPPL and the kit call; it writes through the
// printer's log. The getters it calls take no lock, so it may be called
// with the job's or the printer's held, as PAPPL does.
#include <pappl/pappl.h>

#include <cstdarg>
#include <cstdio>
#include <string>

extern "C" void papplLogJob(pappl_job_t *job, pappl_loglevel_t level, const char *message, ...) {
    pappl_printer_t *printer = papplJobGetPrinter(job);
    if (!printer || !message ||
        level < papplSystemGetLogLevel(papplPrinterGetSystem(printer)))
        return;
    char text[2048];
    va_list args;
    va_start(args, message);
    std::vsnprintf(text, sizeof text, message, args);
    va_end(args);
    // The line goes as the format of the printer's log, as PAPPL's own
    // formats go (a value passed for "%s" would come out with its quotes
    // escaped): '%' doubled, and control characters, which would break the
    // line, as spaces.
    std::string line = "[Job " + std::to_string(papplJobGetID(job)) + "] ";
    for (const char *c = text; *c; ++c) {
        if (*c == '%')
            line += "%%";
        else
            line += static_cast<unsigned char>(*c) < ' ' || *c == '\x7f' ? ' ' : *c;
    }
    // Through a pointer: the format is the line itself, checked above.
    void (*const log)(pappl_printer_t *, pappl_loglevel_t, const char *, ...) = papplLogPrinter;
    log(printer, level, line.c_str());
}
