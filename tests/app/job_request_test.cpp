// What a job request over plain IPP is refused for before anything is
// printed or queued: a document format the printer does not print (by its
// name, or by its data when sent as application/octet-stream), and a speed
// or darkness out of the printer's range; and a custom size named in
// "media" prints that size, as its media-col does.
#include "app_support.h"
#include "private_app.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace thermkit::apptest {
namespace {

// Deleter for the unique_ptr in Answer, so the connection is closed on whichever path leaves that
// function. unique_ptr does not call it for a null pointer, so a failed connect needs no check
// here.
struct HttpClose {
    void operator()(http_t *http) const noexcept { httpClose(http); }
};

// Reads the first value of a string attribute, whatever its value tag, since IPP_TAG_ZERO matches
// them all. A null message, a missing attribute and a value that is not a string each give "",
// because building a std::string from a null pointer is undefined.
std::string Text(ipp_t *ipp, const char *name) {
    ipp_attribute_t *attr = ipp ? ippFindAttribute(ipp, name, IPP_TAG_ZERO) : nullptr;
    const char *value = attr ? ippGetString(attr, 0, nullptr) : nullptr;
    return value ? value : "";
}

// Builds the operation group that the requests here share. The caller owns the result and may
// append to it: further operation attributes first, then job attributes, because IPP sends its
// groups in that order. A null format leaves document-format out altogether, which is itself a
// case under test.
ipp_t *JobRequest(const PrivateApp &app, ipp_op_t op, const char *format) {
    ipp_t *request = ippNewRequest(op);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 app.PrinterUri("lt20").c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 "tester");
    if (format)
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                     format);
    return request;
}

// The answer to a request, with the file as its document when given.
IppPtr Answer(const PrivateApp &app, ipp_t *request, const std::string &file = {}) {
    // Blocking connection, unencrypted, that gives up after 10000 ms, so a server that does not
    // answer fails the test instead of hanging it.
    const std::unique_ptr<http_t, HttpClose> http(httpConnect2(
        "127.0.0.1", app.port(), nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 10000, nullptr));
    if (!http) {
        // cupsDoFileRequest frees the request it is given; on this path it is not reached, so the
        // request has to be freed here.
        ippDelete(request);
        return nullptr;
    }
    // Takes the request over, so callers must not use or delete it afterwards. A null file name
    // sends the request with no document. The path names the same printer as printer-uri in
    // JobRequest, so a test has to add "lt20" before it calls this.
    return IppPtr(cupsDoFileRequest(http.get(), request, "/ipp/print/lt20",
                                    file.empty() ? nullptr : file.c_str()));
}

// The answer to an operation of a document of that format: Send-Document
// goes to a job made by Create-Job without one.
IppPtr Sent(const PrivateApp &app, ipp_op_t op, const char *format, const std::string &file) {
    // Only Print-Job carries the file in this branch. Validate-Job and Create-Job are judged by
    // their attributes alone, so nothing follows them.
    if (op != IPP_OP_SEND_DOCUMENT)
        return Answer(app, JobRequest(app, op, format),
                      op == IPP_OP_PRINT_JOB ? file : std::string());
    // The job is created with no format, so that a refusal can only come from the Send-Document
    // that follows.
    const IppPtr created = Answer(app, JobRequest(app, IPP_OP_CREATE_JOB, nullptr));
    ipp_attribute_t *id =
        created ? ippFindAttribute(created.get(), "job-id", IPP_TAG_INTEGER) : nullptr;
    // With no job there is nothing to send to. The null result then fails the caller's
    // ASSERT_TRUE.
    if (!id)
        return nullptr;
    // The id attribute points into the created answer, which has to stay alive until its value is
    // copied below.
    ipp_t *request = JobRequest(app, IPP_OP_SEND_DOCUMENT, format);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", ippGetInteger(id, 0));
    ippAddBoolean(request, IPP_TAG_OPERATION, "last-document", 1);
    return Answer(app, request, file);
}

// One refused submission. A null format means the attribute is not sent, and data reaches the
// server only for Print-Job and Send-Document. The message needs to be only a part of the
// status-message.
struct RefusedDocument {
    const char *name;
    ipp_op_t op;
    const char *format;
    const char *data;
    const char *message; // in status-message
};

class UnprintableFormat : public ::testing::TestWithParam<RefusedDocument> {};

TEST_P(UnprintableFormat, IsRefusedAtSubmission) {
    const RefusedDocument &bad = GetParam();
    PrivateApp app;
    app.AddPrinter("lt20", "thermkit_lt-20");
    const auto file = app.dir() / "document";
    WriteFile(file, bad.data);

    const IppPtr answer = Sent(app, bad.op, bad.format, file.string());
    // A null answer means no reply came back or Create-Job gave no id; the checks below need a
    // real message.
    ASSERT_TRUE(answer) << cupsLastErrorString();
    EXPECT_EQ(ippGetStatusCode(answer.get()), IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED)
        << ippErrorString(ippGetStatusCode(answer.get()));
    EXPECT_NE(Text(answer.get(), "status-message").find(bad.message), std::string::npos)
        << Text(answer.get(), "status-message");
}

// The declared format is refused by name in four operations; the other three cases declare
// octet-stream or nothing, so the data has to decide. Their message therefore differs: it cannot
// blame a format the client named. Each name becomes part of a test name, so it must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Requests, UnprintableFormat,
    ::testing::Values(
        RefusedDocument{"PrintJobTextPlain", IPP_OP_PRINT_JOB, "text/plain", "hello, label\n",
                        "text/plain is not supported"},
        RefusedDocument{"ValidateJobTextPlain", IPP_OP_VALIDATE_JOB, "text/plain", "",
                        "text/plain is not supported"},
        RefusedDocument{"CreateJobPostScript", IPP_OP_CREATE_JOB, "application/postscript", "",
                        "application/postscript is not supported"},
        RefusedDocument{"SendDocumentTextPlain", IPP_OP_SEND_DOCUMENT, "text/plain",
                        "hello, label\n", "text/plain is not supported"},
        RefusedDocument{"PrintJobGarbageAsOctetStream", IPP_OP_PRINT_JOB,
                        "application/octet-stream", "\x01\x01\x01 not a document",
                        "not one this printer prints"},
        RefusedDocument{"PrintJobGarbageWithNoFormat", IPP_OP_PRINT_JOB, nullptr,
                        "\x01\x01\x01 not a document", "not one this printer prints"},
        RefusedDocument{"SendDocumentPostScriptAsOctetStream", IPP_OP_SEND_DOCUMENT,
                        "application/octet-stream", "%!PS-Adobe-3.0\n",
                        "not one this printer prints"}),
    [](const auto &test) { return std::string(test.param.name); });

// What PAPPL recognises in data sent as application/octet-stream prints.
TEST(OctetStream, PrintsADocumentOfAFormatThePrinterTakes) {
    PrivateApp app;
    app.AddPrinter("lt20", "thermkit_lt-20");
    for (const auto &[name, data] : {std::pair{"png", Png(MarkedPage(400, 240))},
                                     std::pair{"pdf", Pdf(MarkedPage(400, 240), 203)}}) {
        SCOPED_TRACE(name);
        const auto file = app.dir() / name;
        WriteFile(file, data);
        // The declared type says nothing about the content, so a completed job with one label
        // shows the format was found from the data.
        const JobResult job = app.Print("lt20", file, "application/octet-stream");
        EXPECT_EQ(job.state, IPP_JSTATE_COMPLETED) << job.message;
        EXPECT_EQ(Labels(job.stream).size(), 1u);
    }
}

// An integer job attribute with a value the printer cannot take, and the operation that carries
// it.
struct OutOfRange {
    const char *name;
    ipp_op_t op;
    const char *attribute;
    int value;
};

class OutOfRangeOption : public ::testing::TestWithParam<OutOfRange> {};

// The document is a PNG, which the printer does print, so the option is the only thing left to
// refuse. The answer must name the attribute with the value sent, not just fail.
TEST_P(OutOfRangeOption, IsRefusedWithTheAttributeUnsupported) {
    const OutOfRange &bad = GetParam();
    PrivateApp app;
    app.AddPrinter("lt20", "thermkit_lt-20");
    const auto file = app.dir() / "label.png";
    WriteFile(file, Png(MarkedPage(400, 240)));

    ipp_t *request = JobRequest(app, bad.op, "image/png");
    // Goes in the job group, after the operation attributes JobRequest has already added.
    ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, bad.attribute, bad.value);
    const IppPtr answer =
        Answer(app, request, bad.op == IPP_OP_PRINT_JOB ? file.string() : std::string());
    ASSERT_TRUE(answer) << cupsLastErrorString();
    EXPECT_EQ(ippGetStatusCode(answer.get()), IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES)
        << ippErrorString(ippGetStatusCode(answer.get())) << ": "
        << Text(answer.get(), "status-message");
    bool named = false;
    // Walks the attributes instead of looking one up by name, because the group matters as well:
    // the attribute has to be in the unsupported group. Separators between groups have no name,
    // hence the null check before the std::string is built.
    for (ipp_attribute_t *attr = ippFirstAttribute(answer.get()); attr;
         attr = ippNextAttribute(answer.get()))
        named = named || (ippGetGroupTag(attr) == IPP_TAG_UNSUPPORTED_GROUP && ippGetName(attr) &&
                          std::string(ippGetName(attr)) == bad.attribute &&
                          ippGetInteger(attr, 0) == bad.value);
    EXPECT_TRUE(named) << bad.attribute << " is not in the unsupported group";
    // No job-id in the answer: the request was refused before a job was made, not aborted later.
    EXPECT_FALSE(ippFindAttribute(answer.get(), "job-id", IPP_TAG_INTEGER));
}

// Speeds are in hundredths of a millimetre per second, so 508000 is 508000 / 2540 = 200 inches per
// second, far above the range, and -1 lies below it. The same speed is tried in three operations,
// since each can carry job attributes.
INSTANTIATE_TEST_SUITE_P(
    Options, OutOfRangeOption,
    ::testing::Values(OutOfRange{"PrintJobSpeed", IPP_OP_PRINT_JOB, "print-speed", 508000},
                      OutOfRange{"PrintJobNegativeSpeed", IPP_OP_PRINT_JOB, "print-speed", -1},
                      OutOfRange{"ValidateJobSpeed", IPP_OP_VALIDATE_JOB, "print-speed", 508000},
                      OutOfRange{"CreateJobSpeed", IPP_OP_CREATE_JOB, "print-speed", 508000},
                      OutOfRange{"PrintJobDarkness", IPP_OP_PRINT_JOB, "print-darkness", 500}),
    [](const auto &test) { return std::string(test.param.name); });

// A custom size named in "media", or in media-col's media-size-name, prints
// that size, as a media-col of its dimensions does.
TEST(MediaKeyword, ACustomSizeByNamePrintsThatSize) {
    PrivateApp app;
    app.AddPrinter("lt20", "thermkit_lt-20");
    const auto file = app.dir() / "label.png";
    WriteFile(file, Png(MarkedPage(400, 240)));
    for (const std::string media : {"custom_60x40mm_60x40mm", "custom_2x1in_2x1in"}) {
        SCOPED_TRACE(media);
        const JobResult byName = app.Print("lt20", file, "image/png", [&](ipp_t *request) {
            ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media", nullptr, media.c_str());
        });
        // The reference the others are compared with: a media-col holding only dimensions.
        // pwgMediaForPWG turns the name into hundredths of a millimetre, so 60x40mm gives 6000 by
        // 4000 and 2x1in gives 5080 by 2540.
        const JobResult byCol = app.Print("lt20", file, "image/png", [&](ipp_t *request) {
            const pwg_media_t *pwg = pwgMediaForPWG(media.c_str());
            ipp_t *size = ippNew();
            ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", pwg->width);
            ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", pwg->length);
            ipp_t *col = ippNew();
            ippAddCollection(col, IPP_TAG_ZERO, "media-size", size);
            ippAddCollection(request, IPP_TAG_JOB, "media-col", col);
            // ippAddCollection keeps its own reference to the collection, so these calls drop only
            // the local ones and the request stays whole.
            ippDelete(size);
            ippDelete(col);
        });
        // A media-col that also names the size, or names it alone.
        const JobResult byNamedCol = app.Print("lt20", file, "image/png",
                                               [&](ipp_t *request) { AddMediaCol(request, media); });
        // There is no media-size here, so the dimensions can come only from the name.
        const JobResult byColName = app.Print("lt20", file, "image/png", [&](ipp_t *request) {
            ipp_t *col = ippNew();
            ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-size-name", nullptr,
                         media.c_str());
            ippAddCollection(request, IPP_TAG_JOB, "media-col", col);
            ippDelete(col);
        });
        ASSERT_EQ(byName.state, IPP_JSTATE_COMPLETED) << byName.message;
        for (const JobResult *other : {&byNamedCol, &byColName}) {
            const std::vector<Label> otherLabels = Labels(other->stream);
            ASSERT_EQ(otherLabels.size(), 1u);
            EXPECT_EQ(otherLabels[0].Command("SIZE"), Labels(byCol.stream).at(0).Command("SIZE"));
        }
        const std::vector<Label> labels = Labels(byName.stream), expected = Labels(byCol.stream);
        ASSERT_EQ(labels.size(), 1u);
        ASSERT_EQ(expected.size(), 1u);
        EXPECT_EQ(labels[0].Command("SIZE"), expected[0].Command("SIZE"));
        // Equality alone would also hold if both requests fell back to the loaded label; this
        // rules that out.
        EXPECT_NE(labels[0].Command("SIZE"), "SIZE 50 mm,30 mm"); // not the loaded label
        // The bitmap is compared too, because a right SIZE command could still come with an image
        // laid out for another label.
        EXPECT_EQ(labels[0].bitmap.width, expected[0].bitmap.width);
        EXPECT_EQ(labels[0].bitmap.height, expected[0].bitmap.height);
    }
}

} // namespace
} // namespace thermkit::apptest
