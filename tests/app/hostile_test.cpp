// Documents made to hurt the printer application: images whose headers ask
// for more memory than a print server has, damaged images. Each fails its
// own job with a message that names the trouble, and the next job prints.
#include "app_support.h"
#include "private_app.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace thermkit::apptest {
namespace {

// The server starts under an address-space limit, as on a small print
// server: the soft limit is set for the fork that starts it, then given
// back. Sanitizers reserve far more address space than any limit for their
// shadow memory, so their builds run without it.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define THERMKIT_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define THERMKIT_TEST_SANITIZED 1
#endif

class AddressSpaceLimit {
  public:
    explicit AddressSpaceLimit(rlim_t bytes) {
#ifndef THERMKIT_TEST_SANITIZED
        getrlimit(RLIMIT_AS, &saved_);
        rlimit limit = saved_;
        limit.rlim_cur = std::min(bytes, saved_.rlim_max);
        set_ = setrlimit(RLIMIT_AS, &limit) == 0;
#else
        (void)bytes;
#endif
    }
    ~AddressSpaceLimit() {
        if (set_)
            setrlimit(RLIMIT_AS, &saved_);
    }

  private:
    rlimit saved_{};
    bool set_ = false;
};

constexpr rlim_t kSmallServer = rlim_t{3} << 30; // 3 GiB

void Put32(std::string &out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

void Chunk(std::string &png, const char *type, const std::string &data) {
    Put32(png, static_cast<std::uint32_t>(data.size()));
    const std::string body = type + data;
    png += body;
    Put32(png, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(body.data()),
                                                static_cast<uInt>(body.size()))));
}

// A PNG of a few hundred bytes whose header says 65535 x 65535 gray pixels.
std::string PngBomb() {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    Put32(header, 65535);
    Put32(header, 65535);
    header += std::string("\x08\x00\x00\x00\x00", 5); // 8-bit gray, no interlace
    Chunk(png, "IHDR", header);
    const std::string rows(65536 * 4, '\0');
    uLongf size = compressBound(static_cast<uLong>(rows.size()));
    std::string idat(size, '\0');
    compress(reinterpret_cast<Bytef *>(idat.data()), &size,
             reinterpret_cast<const Bytef *>(rows.data()), static_cast<uLong>(rows.size()));
    idat.resize(size);
    Chunk(png, "IDAT", idat);
    Chunk(png, "IEND", "");
    return png;
}

// A progressive gray JPEG's header of 65500 x 65500 pixels and a first
// scan: libjpeg holds every coefficient of a progressive image at once.
std::string JpegBomb() {
    std::string jpeg("\xFF\xD8", 2);
    jpeg += std::string("\xFF\xDB\x00\x43\x00", 5) + std::string(64, '\x01');        // DQT
    jpeg += std::string("\xFF\xC2\x00\x0B\x08\xFF\xDC\xFF\xDC\x01\x01\x11\x00", 13); // SOF2
    std::string dht("\xFF\xC4\x00\x14\x00", 5); // one DC code of one bit: symbol 0
    dht += '\x01';
    dht += std::string(15, '\0');
    dht += '\0';
    jpeg += dht;
    jpeg += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x00\x00", 10); // SOS, DC first
    jpeg += std::string(64, '\0');
    jpeg += std::string("\xFF\xD9", 2);
    return jpeg;
}

// A PWG raster page header of 200,000,000 x 2 gray dots, without rows.
std::string WideRaster() {
    std::string page = PwgRaster(MarkedPage(400, 240), 203);
    // The header follows the 4-byte sync word; cupsWidth and cupsBytesPerLine
    // are big-endian words at offsets 372 and 392 of it.
    auto put = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            page[4 + at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (24 - 8 * i));
    };
    put(372, 200000000);
    put(376, 2);
    put(392, 200000000);
    return page.substr(0, 4 + 1796);
}

Image White() {
    return Image{400, 240, std::vector<unsigned char>(400 * 240, 0xFF)};
}

std::string TruncatedJpeg() {
    const std::string whole = Jpeg(White());
    return whole.substr(0, whole.size() / 3);
}

// A marker in the middle of the entropy-coded data, as a file that lost
// bytes in transit: the rest of the scan cannot be decoded.
std::string CorruptJpeg() {
    std::string jpeg = Jpeg(MarkedPage(400, 240));
    const std::size_t at = jpeg.find("\xFF\xDA") + 200;
    jpeg.replace(at, 2, "\xFF\xD0");
    return jpeg;
}

struct HostileDocument {
    const char *name;
    const char *format;
    std::string (*make)();
    std::vector<const char *> message; // each in the job's message
};

void PrintTo(const HostileDocument &document, std::ostream *out) { *out << document.name; }

class HostileDocuments : public ::testing::TestWithParam<HostileDocument> {};

TEST_P(HostileDocuments, FailTheirJobWithTheTroubleNamedAndTheNextJobPrints) {
    const HostileDocument &bad = GetParam();
    std::optional<PrivateApp> app;
    {
        const AddressSpaceLimit limit(kSmallServer);
        app.emplace();
    }
    app->AddPrinter("lt20", "thermkit_lt-20");
    const auto file = app->dir() / "bad";
    WriteFile(file, bad.make());
    const JobResult job = app->Print("lt20", file, bad.format);
    EXPECT_EQ(job.state, IPP_JSTATE_ABORTED) << job.message;
    for (const char *part : bad.message)
        EXPECT_NE(job.message.find(part), std::string::npos) << job.message;
    EXPECT_TRUE(job.stream.empty());

    ASSERT_TRUE(app->Running()) << app->Log();
    const auto good = app->dir() / "good.png";
    WriteFile(good, Png(MarkedPage(400, 240)));
    const JobResult next = app->Print("lt20", good, "image/png");
    EXPECT_EQ(next.state, IPP_JSTATE_COMPLETED) << next.message;
}

INSTANTIATE_TEST_SUITE_P(
    Files, HostileDocuments,
    ::testing::Values(
        HostileDocument{"PngBomb",
                        "image/png",
                        PngBomb,
                        {"65535 x 65535 pixels", "image limit of 16384 x 16384 pixels"}},
        HostileDocument{"ProgressiveJpegBomb",
                        "image/jpeg",
                        JpegBomb,
                        {"65500 x 65500 pixels", "image limit of 16384 x 16384 pixels"}},
        HostileDocument{"WideRaster",
                        "image/pwg-raster",
                        WideRaster,
                        {"200000000 x 2 dots", "larger than any label this printer takes"}},
        HostileDocument{"TruncatedJpeg",
                        "image/jpeg",
                        TruncatedJpeg,
                        {"JPEG file cannot be read", "Premature end of JPEG file"}},
        HostileDocument{"CorruptJpeg",
                        "image/jpeg",
                        CorruptJpeg,
                        {"JPEG file cannot be read", "Corrupt JPEG data"}}),
    [](const auto &test) { return std::string(test.param.name); });

// Blocks of black and white, `scale` pixels for each dot of a 400 x 240
// label.
Image Blocks(unsigned scale) {
    Image image{400 * scale, 240 * scale, {}};
    image.dots.resize(std::size_t{image.width} * image.height);
    for (unsigned y = 0; y < image.height; ++y)
        for (unsigned x = 0; x < image.width; ++x)
            image.dots[std::size_t{y} * image.width + x] =
                ((x / scale / 40) + (y / scale / 40)) % 2 ? 0xFF : 0x00;
    return image;
}

// An image many times the label's size is shrunk as it is read, never
// held whole, and prints as the image of the label's size does.
TEST(LargeImages, PrintAsTheirLabelSizedCopy) {
    PrivateApp app;
    app.AddPrinter("lt20", "thermkit_lt-20");
    const auto file = app.dir() / "image";
    const struct {
        const char *format;
        std::string (*write)(const Image &);
        unsigned scale;
    } images[] = {{"image/png", Png, 9}, {"image/jpeg", Jpeg, 9}, {"image/jpeg", Jpeg, 3}};
    for (const auto &image : images) {
        SCOPED_TRACE(std::string(image.format) + " x" + std::to_string(image.scale));
        WriteFile(file, image.write(Blocks(1)));
        const JobResult small = app.Print("lt20", file, image.format);
        WriteFile(file, image.write(Blocks(image.scale)));
        const JobResult large = app.Print("lt20", file, image.format);
        ASSERT_EQ(small.state, IPP_JSTATE_COMPLETED) << small.message;
        ASSERT_EQ(large.state, IPP_JSTATE_COMPLETED) << large.message;
        const std::vector<Label> a = Labels(small.stream), b = Labels(large.stream);
        ASSERT_EQ(a.size(), 1u);
        ASSERT_EQ(b.size(), 1u);
        // Only dots on the blocks' edges may differ.
        EXPECT_LT(Differing(a[0].bitmap, b[0].bitmap), a[0].bitmap.dots.size() / 50);
    }
}

// A job of more labels (pages times copies) than max-labels-per-job fails
// before it prints any, with the limit named; one within it prints whole.
TEST(LabelsPerJob, AJobOverTheLimitFailsBeforeItsFirstLabelAndOneWithinPrints) {
    PrivateApp app({"max-labels-per-job=5"});
    app.AddPrinter("lt20", "thermkit_lt-20");
    const auto png = app.dir() / "label.png", pdf = app.dir() / "label.pdf";
    WriteFile(png, Png(MarkedPage(400, 240)));
    WriteFile(pdf, Pdf(MarkedPage(400, 240), 203));
    const struct {
        std::filesystem::path file;
        const char *format;
        int copies;
        std::size_t labels; // 0: the job fails
    } jobs[] = {{png, "image/png", 6, 0},
                {pdf, "application/pdf", 6, 0},
                {png, "image/png", 5, 5},
                {pdf, "application/pdf", 5, 5}};
    for (const auto &job : jobs) {
        SCOPED_TRACE(std::string(job.format) + " x " + std::to_string(job.copies));
        const JobResult result = app.Print("lt20", job.file, job.format, [&](ipp_t *r) {
            ippAddInteger(r, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", job.copies);
        });
        if (job.labels == 0) {
            EXPECT_EQ(result.state, IPP_JSTATE_ABORTED) << result.message;
            EXPECT_NE(result.message.find("more than 5 labels"), std::string::npos)
                << result.message;
            EXPECT_NE(result.message.find("max-labels-per-job"), std::string::npos);
            EXPECT_TRUE(Labels(result.stream).empty());
        } else {
            EXPECT_EQ(result.state, IPP_JSTATE_COMPLETED) << result.message;
            EXPECT_EQ(Labels(result.stream).size(), job.labels);
        }
    }
}

// A long job on the emulated printer: its stream whole, a summary line of
// every label, previews of the first hundred only.
TEST(LongJobs, TheEmulatedPrinterKeepsEveryLabelsSummaryAndTheFirstHundredPreviews) {
    PrivateApp app;
    app.AddPrinter("lt20", "thermkit_lt-20");
    const auto file = app.dir() / "label.png";
    WriteFile(file, Png(MarkedPage(400, 240)));
    const JobResult job = app.Print("lt20", file, "image/png", [](ipp_t *r) {
        ippAddInteger(r, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", 120);
    });
    ASSERT_EQ(job.state, IPP_JSTATE_COMPLETED) << job.message;
    EXPECT_EQ(Labels(job.stream).size(), 120u);
    EXPECT_TRUE(std::filesystem::exists(job.output / "label-100.png"));
    EXPECT_TRUE(std::filesystem::exists(job.output / "label-100-reading.png"));
    EXPECT_FALSE(std::filesystem::exists(job.output / "label-101.png"));
    const std::string summary = ReadFile(job.output / "summary");
    EXPECT_NE(summary.find(", 120 labels, valid"), std::string::npos) << summary;
    EXPECT_NE(summary.find("label 120: "), std::string::npos);
    EXPECT_NE(summary.find("only the first 100 labels of a job have them"), std::string::npos);
}

// A job of many labels on a slow link, canceled once its first bytes are
// at the printer: it ends canceled within the label under way, not after
// its labels.
TEST(LongJobs, ACancelTakesEffectWithinTheLabelUnderWay) {
    PrivateApp app;
    app.AddPrinter("slow", "thermkit_lt-20", "thermemu://emulated/slow?rate=20000");
    const auto file = app.dir() / "label.pdf";
    WriteFile(file, Pdf(MarkedPage(400, 240), 203));
    std::string why;
    const int id = app.Submit(
        "slow", file, "application/pdf",
        [](ipp_t *r) { ippAddInteger(r, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", 999); }, &why);
    ASSERT_NE(id, 0) << why;
    const auto stream = app.dir() / "out" / "slow" / ("job-" + std::to_string(id)) / "stream";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::error_code ec;
    while ((!std::filesystem::exists(stream, ec) || std::filesystem::file_size(stream, ec) == 0) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GT(std::filesystem::file_size(stream, ec), 0u);

    ipp_t *cancel = ippNewRequest(IPP_OP_CANCEL_JOB);
    ippAddString(cancel, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 app.PrinterUri("slow").c_str());
    ippAddInteger(cancel, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
    const IppPtr answer = app.Send(cancel, "/ipp/print/slow");
    ASSERT_TRUE(answer);
    EXPECT_LE(ippGetStatusCode(answer.get()), IPP_STATUS_OK_CONFLICTING) << cupsLastErrorString();
    const JobResult job = app.Wait("slow", id, 30);
    EXPECT_EQ(job.state, IPP_JSTATE_CANCELED) << job.message;
    std::size_t labels = 0;
    for (std::size_t at = 0; (at = job.stream.find("PRINT 1,1", at)) != std::string::npos; ++at)
        ++labels;
    EXPECT_LE(labels, 3u); // the label under way, and what the link held
}

// Values out of the printer's range where they enter: a job's offsets fail
// the job, a saved default out of range is not restored.
TEST(OutOfRange, AJobsOffsetsOutOfThePrintersRangeFailItWithTheRangeNamed) {
    PrivateApp app;
    app.AddPrinter("lt20", "thermkit_lt-20");
    const auto file = app.dir() / "page.pwg";
    WriteFile(file, PwgRaster(MarkedPage(400, 240), 203));
    const std::pair<int, int> offsets[] = {{2147483647, 0}, {0, -2147483647 - 1}, {591, 0}};
    for (const std::pair<int, int> &offset : offsets) {
        SCOPED_TRACE(std::to_string(offset.first) + ", " + std::to_string(offset.second));
        const JobResult job = app.Print("lt20", file, "image/pwg-raster", [&](ipp_t *r) {
            AddMediaCol(r, "om_50x30mm_50x30mm", nullptr, offset.first, offset.second);
        });
        EXPECT_EQ(job.state, IPP_JSTATE_ABORTED) << job.message;
        EXPECT_NE(job.message.find("out of the printer's range -590 to 590"), std::string::npos)
            << job.message;
        EXPECT_TRUE(Labels(job.stream).empty());
    }
    const JobResult edge = app.Print("lt20", file, "image/pwg-raster", [](ipp_t *r) {
        AddMediaCol(r, "om_50x30mm_50x30mm", nullptr, -590, 590);
    });
    EXPECT_EQ(edge.state, IPP_JSTATE_COMPLETED) << edge.message;
}

TEST(OutOfRange, SavedDefaultsOutOfRangeAreNotRestoredAndTheNextJobPrints) {
    PrivateApp app;
    app.AddPrinter("lt20", "thermkit_lt-20");
    app.Stop();
    const auto defaults = app.dir() / "state.defaults";
    std::string text = ReadFile(defaults);
    ASSERT_NE(text.find("printer-darkness-configured="), std::string::npos) << text;
    for (const char *name : {"print-darkness-default=", "printer-darkness-configured="}) {
        const std::size_t at = text.find(name) + std::string(name).size();
        text.replace(at, text.find_first_of(" \n", at) - at, "2147483647");
    }
    WriteFile(defaults, text);
    app.Restart();
    const auto file = app.dir() / "label.png";
    WriteFile(file, Png(MarkedPage(400, 240)));
    const JobResult job = app.Print("lt20", file, "image/png");
    EXPECT_EQ(job.state, IPP_JSTATE_COMPLETED) << job.message;
    EXPECT_NE(app.Log().find("The saved print-darkness-default 2147483647 is out of range"),
              std::string::npos);
    EXPECT_NE(app.Log().find("The saved printer-darkness-configured 2147483647 is out of range"),
              std::string::npos);
}

} // namespace
} // namespace thermkit::apptest
