#include "documents.h"

#include "raster_writer.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace soak {

namespace {

namespace fs = std::filesystem;
using systemtest::Image;

// A rectangle in points, from the page's top-left corner.
struct Rect {
    double x, y, w, h;

    bool Contains(double px, double py, double margin) const {
        return px >= x - margin && px < x + w + margin && py >= y - margin && py < y + h + margin;
    }
};

// What every page shows: a block in the top-left corner (shows any turn), a
// bar along the bottom (shows shifts) and one small square per page number
// (shows the page order). Each page also names itself in text in TextBox,
// which only the PDF carries and no check looks at.
std::vector<Rect> BlackShapes(const LabelSize &size, int page) {
    const double w = size.width_pt, h = size.height_pt;
    std::vector<Rect> shapes{{0, 0, 36, 18}, {8, h - 12, w - 16, 6}};
    for (int i = 0; i < page; ++i)
        shapes.push_back({44.0 + 10 * i, 6, 6, 6});
    return shapes;
}

Rect TextBox(const LabelSize &size) {
    return {96, 28, size.width_pt - 96.0, 20};
}

// Rendered pages: a dot counts when its centre lies this far inside or
// outside every edge, which absorbs a renderer's rounding and antialiasing.
constexpr double kMarginPt = 1.5;

unsigned Dots(unsigned points, unsigned dpi) {
    return static_cast<unsigned>(std::lround(points * static_cast<double>(dpi) / 72.0));
}

double CentrePt(unsigned dot, unsigned dpi) {
    return (dot + 0.5) * 72.0 / dpi;
}

Image Blank(unsigned width, unsigned height) {
    return {width, height, std::vector<unsigned char>(std::size_t{width} * height, 0xFF)};
}

// The page's shapes as dots: black where a dot's centre lies in a shape.
Image Drawn(const LabelSize &size, int page, unsigned dpi) {
    Image image = Blank(Dots(size.width_pt, dpi), Dots(size.height_pt, dpi));
    const std::vector<Rect> shapes = BlackShapes(size, page);
    for (unsigned y = 0; y < image.height; ++y)
        for (unsigned x = 0; x < image.width; ++x)
            for (const Rect &r : shapes)
                if (r.Contains(CentrePt(x, dpi), CentrePt(y, dpi), 0))
                    image.dots[std::size_t{y} * image.width + x] = 0;
    return image;
}

// A raster page: the shapes, a frame three dots wide, and gray on either
// side of the black threshold, every dot known.
Image RasterImage(const LabelSize &size, int page, unsigned dpi) {
    Image image = Drawn(size, page, dpi);
    const Rect patch{50, 22, 36, 16};
    for (unsigned y = 0; y < image.height; ++y)
        for (unsigned x = 0; x < image.width; ++x) {
            unsigned char &dot = image.dots[std::size_t{y} * image.width + x];
            if (patch.Contains(CentrePt(x, dpi), CentrePt(y, dpi), 0))
                dot = y % 2 ? 100 : 200;
            if (x < 3 || y < 3 || x + 3 >= image.width || y + 3 >= image.height)
                dot = 0;
        }
    return image;
}

// The label the printer gets for a page as CUPS hands it: the default
// orientation is a half turn.
Image OnLabel(const Image &page) {
    return systemtest::ExpectedLabel(page, systemtest::Shade::threshold, 0);
}

PageModel ExactModel(const Image &page) {
    PageModel model;
    model.width = page.width;
    model.height = page.height;
    model.label = OnLabel(page);
    return model;
}

// Dots that must be black (well inside a shape) and dots that must be white
// (well away from every shape, the text and the page's edges).
PageModel RenderedModel(const LabelSize &size, int page, unsigned dpi) {
    PageModel model;
    model.width = Dots(size.width_pt, dpi);
    model.height = Dots(size.height_pt, dpi);
    Image black = Blank(model.width, model.height), white = black;
    const std::vector<Rect> shapes = BlackShapes(size, page);
    const Rect text = TextBox(size);
    const Rect inside{kMarginPt, kMarginPt, size.width_pt - 2 * kMarginPt,
                      size.height_pt - 2 * kMarginPt};
    for (unsigned y = 0; y < model.height; ++y)
        for (unsigned x = 0; x < model.width; ++x) {
            const double px = CentrePt(x, dpi), py = CentrePt(y, dpi);
            bool inside_shape = false,
                 near = text.Contains(px, py, kMarginPt) || !inside.Contains(px, py, 0);
            for (const Rect &r : shapes) {
                inside_shape = inside_shape || r.Contains(px, py, -kMarginPt);
                near = near || r.Contains(px, py, kMarginPt);
            }
            const std::size_t at = std::size_t{y} * model.width + x;
            if (inside_shape)
                black.dots[at] = 0;
            else if (!near)
                white.dots[at] = 0;
        }
    model.black = OnLabel(black);
    model.white = OnLabel(white);
    return model;
}

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string PostScript(const LabelSize &size, int pages) {
    const std::string w = std::to_string(size.width_pt), h = std::to_string(size.height_pt);
    std::string ps = "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 " + w + " " + h +
                     "\n%%Pages: " + std::to_string(pages) + "\n%%EndComments\n<< /PageSize [" + w +
                     " " + h + "] >> setpagedevice\n";
    for (int page = 1; page <= pages; ++page) {
        const std::string n = std::to_string(page);
        ps += "%%Page: " + n + " " + n + "\n";
        for (const Rect &r : BlackShapes(size, page))
            ps += Number(r.x) + " " + Number(size.height_pt - r.y - r.h) + " " + Number(r.w) + " " +
                  Number(r.h) + " rectfill\n";
        const Rect text = TextBox(size);
        ps += "/Helvetica findfont 10 scalefont setfont " + Number(text.x + 2) + " " +
              Number(size.height_pt - text.y - 16) + " moveto (PAGE " + n + ") show\nshowpage\n";
    }
    return ps + "%%EOF\n";
}

void Write(const fs::path &path, const std::string &bytes) {
    if (!testsupport::WriteFile(path, bytes))
        throw std::runtime_error("cannot write " + path.string());
}

// The PostScript made into a PDF by ghostscript.
void MakePdf(const fs::path &ps, const fs::path &pdf) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork");
    if (pid == 0) {
        const std::string out = "-sOutputFile=" + pdf.string();
        execlp("gs", "gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
               out.c_str(), ps.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("ghostscript could not make " + pdf.string() +
                                 " (is ghostscript installed?)");
}

void WritePng(const fs::path &path, const Image &image) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = PNG_FORMAT_GRAY;
    if (!png_image_write_to_file(&png, path.c_str(), 0, image.dots.data(), 0, nullptr))
        throw std::runtime_error("cannot write " + path.string() + ": " + png.message);
}

testsupport::RasterPage RasterPageOf(const LabelSize &size, const Image &image, unsigned dpi) {
    testsupport::RasterPage page;
    page.width = image.width;
    page.height = image.height;
    page.xres = page.yres = dpi;
    page.pageSizeName = std::string(size.name);
    page.pixels = image.dots;
    const unsigned w = size.width_pt, h = size.height_pt;
    page.adjust = [w, h](cups_page_header2_t &header) {
        header.PageSize[0] = w;
        header.PageSize[1] = h;
    };
    return page;
}

std::string Garbage() {
    std::minstd_rand bytes(20240611); // the same garbage in every run
    std::string garbage(4096, '\0');
    for (char &c : garbage)
        c = static_cast<char>(bytes() >> 7);
    garbage[0] = '\xF8'; // no file type begins so
    return garbage;
}

void AddBadDocuments(const fs::path &dir, std::vector<Document> &documents) {
    const auto add = [&](std::string name, const std::string &bytes, std::string format,
                         Outcome outcome, std::vector<std::string> messages, std::string logged) {
        Document d;
        d.path = dir / name;
        d.name = std::move(name);
        d.format = std::move(format);
        d.outcome = outcome;
        d.messages = std::move(messages);
        d.logged = std::move(logged);
        d.good = false;
        Write(d.path, bytes);
        documents.push_back(std::move(d));
    };
    const std::string raster = "application/vnd.cups-raster";
    const std::string garbage = Garbage();
    const std::string filter_failed = "Job stopped due to filter errors";
    add("empty.ras", "", raster, Outcome::refused, {"No file in print request"}, "");
    // Typed by the scheduler as application/octet-stream, it goes to the
    // printer as it is.
    add("garbage", garbage, "", Outcome::aborted,
        {"Emulated printer received a malformed label stream"},
        "Job aborted due to backend errors");
    add("garbage.ras", garbage, raster, Outcome::stopped, {"Filter failed"}, filter_failed);
    add("garbage.pdf", "%PDF-1.4\n" + garbage, "application/pdf", Outcome::stopped, {},
        filter_failed);

    const LabelSize &size = kLabelSizes[0];
    const std::string whole =
        testsupport::MakeRaster({RasterPageOf(size, RasterImage(size, 1, 203), 203)});
    add("cut-in-header.ras", whole.substr(0, 64), raster, Outcome::stopped, {"Filter failed"},
        filter_failed);
    // The filter's own error reaches the log; the job's state message keeps
    // it or the scheduler's "Filter failed", whichever the scheduler took last.
    testsupport::RasterPage huge;
    huge.width = huge.height = 100000;
    add("too-large.ras", testsupport::MakeRaster({huge}, 0), raster, Outcome::stopped,
        {"Page 1 is too large to print", "Filter failed"}, "Page 1 is too large to print");
}

} // namespace

std::vector<Document> MakeDocuments(const fs::path &dir, const std::vector<unsigned> &resolutions,
                                    int max_pages) {
    std::vector<Document> documents;
    for (const LabelSize &size : kLabelSizes) {
        const std::string sized = std::string(size.name);
        std::vector<fs::path> pdfs;
        for (int pages = 1; pages <= max_pages; ++pages) {
            const std::string stem = "pdf-" + sized + "-" + std::to_string(pages) + "p";
            pdfs.push_back(dir / (stem + ".pdf"));
            Write(dir / (stem + ".ps"), PostScript(size, pages));
            MakePdf(dir / (stem + ".ps"), pdfs.back());
        }
        for (unsigned dpi : resolutions) {
            // Page N is the same page in every document of this size.
            std::vector<Image> images;
            std::vector<std::shared_ptr<const PageModel>> exact, rendered;
            for (int page = 1; page <= max_pages; ++page) {
                images.push_back(RasterImage(size, page, dpi));
                exact.push_back(std::make_shared<const PageModel>(ExactModel(images.back())));
                rendered.push_back(
                    std::make_shared<const PageModel>(RenderedModel(size, page, dpi)));
            }
            const std::string at = std::to_string(dpi) + "-" + sized;
            for (int pages = 1; pages <= max_pages; ++pages) {
                Document r;
                r.name = "raster-" + at + "-" + std::to_string(pages) + "p";
                r.path = dir / (r.name + ".ras");
                r.format = "application/vnd.cups-raster";
                r.dpi = dpi;
                r.pages = pages;
                r.size = &size;
                std::vector<testsupport::RasterPage> raster;
                for (int page = 0; page < pages; ++page)
                    raster.push_back(RasterPageOf(size, images[page], dpi));
                r.models.assign(exact.begin(), exact.begin() + pages);
                Write(r.path, testsupport::MakeRaster(raster));
                documents.push_back(std::move(r));

                Document p;
                p.name = "pdf-" + at + "-" + std::to_string(pages) + "p";
                p.path = pdfs[pages - 1];
                p.format = "application/pdf";
                p.media = sized;
                p.dpi = dpi;
                p.pages = pages;
                p.size = &size;
                p.models.assign(rendered.begin(), rendered.begin() + pages);
                documents.push_back(std::move(p));
            }
            Document g;
            g.name = "png-" + at;
            g.path = dir / (g.name + ".png");
            g.format = "image/png";
            g.media = sized;
            g.dpi = dpi;
            g.pages = 1;
            g.size = &size;
            WritePng(g.path, Drawn(size, 1, dpi));
            g.models.push_back(rendered[0]);
            documents.push_back(std::move(g));
        }
    }

    // A raster cut within its second page's rows prints both pages; the
    // rows that never came are white.
    const LabelSize &size = kLabelSizes[0];
    for (unsigned dpi : resolutions) {
        Document c;
        c.name = "cut-in-rows-" + std::to_string(dpi) + ".ras";
        c.path = dir / c.name;
        c.format = "application/vnd.cups-raster";
        c.dpi = dpi;
        c.pages = 2;
        c.size = &size;
        c.good = false;
        Image first = RasterImage(size, 1, dpi), second = RasterImage(size, 2, dpi);
        const long cut = second.height / 2;
        Write(c.path, testsupport::MakeRaster(
                          {RasterPageOf(size, first, dpi), RasterPageOf(size, second, dpi)}, cut));
        std::fill(second.dots.begin() + cut * second.width, second.dots.end(), 0xFF);
        c.models.push_back(std::make_shared<const PageModel>(ExactModel(first)));
        c.models.push_back(std::make_shared<const PageModel>(ExactModel(second)));
        documents.push_back(std::move(c));
    }
    AddBadDocuments(dir, documents);
    return documents;
}

} // namespace soak
