/*
 * Sends a queue's options to the scheduler and, when they alter the PPD's defaults, a rewritten
 * PPD with them. set_printer_options encodes the options into one modify request, then picks a
 * PPD: the caller's file or a copy fetched from the scheduler. It marks the options in that PPD,
 * and copy_ppd_defaults reads the marks while it copies the text to a temporary file. Its result
 * decides whether the temporary file goes along. Marking must come before copying, and the
 * temporary file must be closed before the request reads it by name.
 */
#include "ppd_options.h"

#include "admin.h"
#include "handles.h"
#include "strutil.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace thermkit {

namespace {

// Also bounds the keyword copy: it starts 8 characters into a line of at most 1023, so it fits.
constexpr std::size_t kBufferSize = 1024;

// White space of the C locale, independent of the process's locale.
bool is_white(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Case is ignored, and any other value, "1" included, becomes "False".
const char *true_or_false(const char *value) {
    return (!_cups_strcasecmp(value, "true") || !_cups_strcasecmp(value, "yes") ||
            !_cups_strcasecmp(value, "on"))
               ? "True"
               : "False";
}

// The page-size family of keywords all follow the marked page size.
ppd_choice_t *marked_choice(ppd_file_t *ppd, const char *keyword) {
    if (!ppd)
        return nullptr;
    // With A6 marked for PageSize, *DefaultImageableArea and *DefaultPaperDimension become A6 too.
    // PageRegion's mark counts only when PageSize has none.
    if (!std::strcmp(keyword, "PageRegion") || !std::strcmp(keyword, "PageSize") ||
        !std::strcmp(keyword, "PaperDimension") || !std::strcmp(keyword, "ImageableArea")) {
        ppd_choice_t *choice = ppdFindMarkedChoice(ppd, "PageSize");
        return choice ? choice : ppdFindMarkedChoice(ppd, "PageRegion");
    }
    return ppdFindMarkedChoice(ppd, keyword);
}

} // namespace

bool copy_ppd_defaults(ppd_file_t *ppd, cups_file_t *src, cups_file_t *dst, int num_options,
                       cups_option_t *options) noexcept {
    // Null when the option is not given; the PPD's own line of that name is then copied as it
    // stands.
    const char *ipp_supplies = cupsGetOption("cupsIPPSupplies", num_options, options);
    const char *snmp_supplies = cupsGetOption("cupsSNMPSupplies", num_options, options);
    bool ipp_written = false;
    bool snmp_written = false;
    bool changed = false;

    char line[kBufferSize];
    char keyword[kBufferSize];
    // A line longer than the buffer arrives in pieces; they are written back
    // joined, and only a line's first piece can be a keyword line.
    bool continued = false;
    while (cupsFileGets(src, line, sizeof line)) {
        const bool first_piece = !continued;
        // A full buffer means the newline has not been read yet. A line of 1500 characters comes
        // as 1023 and 477: the first piece is written without a newline, the second with one.
        continued = std::strlen(line) == sizeof line - 1;
        const char *end = continued ? "" : "\n";

        if (!first_piece || std::strncmp(line, "*", 1)) {
            cupsFilePrintf(dst, "%s%s", line, end);
        } else if (ipp_supplies && !std::strncmp(line, "*cupsIPPSupplies:", 17)) {
            cupsFilePrintf(dst, "*cupsIPPSupplies: %s\n", true_or_false(ipp_supplies));
            ipp_written = true;
        } else if (snmp_supplies && !std::strncmp(line, "*cupsSNMPSupplies:", 18)) {
            cupsFilePrintf(dst, "*cupsSNMPSupplies: %s\n", true_or_false(snmp_supplies));
            snmp_written = true;
        } else if (std::strncmp(line, "*Default", 8)) {
            cupsFilePrintf(dst, "%s%s", line, end);
        } else {
            // "*DefaultKEYWORD: VALUE": the keyword ends at ':' or white
            // space, the value starts after that character and its blanks.
            strlcpy(keyword, line + 8, sizeof keyword);
            // "*DefaultPageSize: A4" splits in place into keyword "PageSize" and value "A4".
            // Without a separator the value is the empty string at the terminator.
            char *stop = keyword;
            while (*stop != '\0' && *stop != ':' && !is_white(*stop))
                ++stop;
            const char *value = stop;
            if (*stop != '\0') {
                *stop = '\0';
                value = stop + 1;
                while (is_white(*value))
                    ++value;
            }

            // A mark that equals the value leaves the line untouched. A mark A6 over the value A4
            // writes A6. The mark "Custom" holds no size, so the option's own text, such as
            // Custom.4x6in, is written instead.
            const ppd_choice_t *choice = marked_choice(ppd, keyword);
            const char *custom = cupsGetOption(keyword, num_options, options);
            if (choice && std::strcmp(choice->choice, value) &&
                std::strcmp(choice->choice, "Custom")) {
                cupsFilePrintf(dst, "*Default%s: %s\n", keyword, choice->choice);
                changed = true;
            } else if (choice && std::strcmp(choice->choice, value) && custom) {
                cupsFilePrintf(dst, "*Default%s: %s\n", keyword, custom);
                changed = true;
            } else {
                cupsFilePrintf(dst, "%s%s", line, end);
            }
        }
    }

    // Appended supplies lines, like replaced ones, do not count as a change of defaults.
    if (!ipp_written && ipp_supplies)
        cupsFilePrintf(dst, "*cupsIPPSupplies: %s\n", true_or_false(ipp_supplies));
    if (!snmp_written && snmp_supplies)
        cupsFilePrintf(dst, "*cupsSNMPSupplies: %s\n", true_or_false(snmp_supplies));
    return changed;
}

int set_printer_options(http_t *http, const char *name, int num_options, cups_option_t *options,
                        const char *file, Report &report) noexcept {
    for (int i = 0; i < num_options; ++i)
        std::printf("name is %s and value is %s\n", options[i].name, options[i].value);

    char queue[kBufferSize];
    // This form of the name is for the reports; the calls to the scheduler take name itself.
    scheduler_queue_name(name, queue, sizeof queue);
    constexpr const char *kAction = "setting the options and PPD of queue";
    // Must run straight after the request, before another libcups call replaces the last status.
    auto request_done = [&] {
        if (!last_request_failed())
            return 0;
        report.request_failed(kAction, queue);
        return 1;
    };

    IppPtr request = new_modify_request(http, name);
    if (!request) {
        report.failed(kAction, queue, "out of memory");
        return 1;
    }
    // Modifying a class uses another operation; a class has no PPD, so none is fetched for it.
    const bool is_printer = ippGetOperation(request.get()) == IPP_OP_CUPS_ADD_MODIFY_PRINTER;
    // Each call adds only the options that belong to its group, and IPP wants the operation group
    // ahead of the printer group.
    cupsEncodeOptions2(request.get(), num_options, options, IPP_TAG_OPERATION);
    cupsEncodeOptions2(request.get(), num_options, options, IPP_TAG_PRINTER);

    // Only bcp and tbcp, in any case, set a port monitor, spelled in lower case; other values add
    // no attribute.
    if (const char *protocol = cupsGetOption("protocol", num_options, options)) {
        if (!_cups_strcasecmp(protocol, "bcp"))
            ippAddString(request.get(), IPP_TAG_PRINTER, IPP_TAG_NAME, "port-monitor", nullptr,
                         "bcp");
        else if (!_cups_strcasecmp(protocol, "tbcp"))
            ippAddString(request.get(), IPP_TAG_PRINTER, IPP_TAG_NAME, "port-monitor", nullptr,
                         "tbcp");
        std::printf("protocol is %s", protocol);
    }

    // Without a file of the caller's, a printer's current PPD is fetched
    // and rewritten; the fetched copy is ours to remove.
    RemoveOnExit fetched;
    // When cupsGetPPD yields null, set() still returns true and path() is null, so source stays
    // null and the request goes out without a file.
    const char *source = file;
    if (!source && is_printer && fetched.set(cupsGetPPD(name)))
        source = fetched.path();
    if (!source) {
        // release() hands the request over because cupsDoRequest frees it; the response is ours to
        // delete.
        ippDelete(cupsDoRequest(http, request.release(), "/admin/"));
        return request_done();
    }

    // A PPD that does not parse leaves ppd null: no choice is marked, and the copy keeps its
    // *Default lines.
    PpdPtr ppd(ppdOpenFile(source));
    if (ppd) {
        // Defaults first, since marking them clears earlier marks; the options then override them.
        ppdMarkDefaults(ppd.get());
        cupsMarkOptions(ppd.get(), num_options, options);
    }

    char reason[kBufferSize + 256];
    char temp_path[kBufferSize];
    CupsFilePtr temp(cupsTempFile2(temp_path, sizeof temp_path));
    if (!temp) {
        std::snprintf(reason, sizeof reason, "no temporary file: %s", std::strerror(errno));
        report.failed(kAction, queue, reason);
        return 1;
    }
    // Removes the temporary file on each return from here on, which for the last one is after the
    // request has been sent.
    RemoveOnExit temp_owner;
    temp_owner.set(temp_path);
    CupsFilePtr in(cupsFileOpen(source, "r"));
    if (!in) {
        std::snprintf(reason, sizeof reason, "%s: %s", source, std::strerror(errno));
        report.failed(kAction, queue, reason);
        return 1;
    }

    // Three outcomes: a change sends temp_path; no change sends the caller's file; no change to a
    // fetched PPD sends no file, as file is null there.
    const bool changed = copy_ppd_defaults(ppd.get(), in.get(), temp.get(), num_options, options);
    in.reset();
    // Closing writes out what is still buffered, so that the request sends the complete file.
    temp.reset();
    ppd.reset();

    // Only a changed default makes the rewritten copy worth sending.
    ippDelete(cupsDoFileRequest(http, request.release(), "/admin/", changed ? temp_path : file));
    return request_done();
}

} // namespace thermkit
