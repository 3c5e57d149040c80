/*
 * Assembles the PDF in memory as one string. Both public functions lend Pdf pointers to their
 * pixels, which are copied once the image objects are built. Pdf first fixes the object numbers,
 * then fills a list in that same order, and last writes the list out while noting the byte offsets
 * the cross-reference table needs.
 */
#include "pdf_writer.h"

#include <cstdio>

namespace systemtest {

namespace {

// 406 dots at 203 dpi are 406 * 72 / 203 = 144.0000 points.
std::string Points(unsigned dots, unsigned dpi) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", dots * 72.0 / dpi);
    return text;
}

// pages pages, page i showing images[i % images.size()].
std::string Pdf(unsigned width, unsigned height, unsigned dpi,
                const std::vector<const std::vector<unsigned char> *> &images, unsigned pages) {
    const std::string w = Points(width, dpi), h = Points(height, dpi);
    // The matrix stretches the unit-square image over the page; pages share this stream because
    // each binds Im0 to its own image.
    const std::string content = "q " + w + " 0 0 " + h + " 0 0 cm /Im0 Do Q\n";
    // Objects 1 to 3: catalog, contents, page tree; then the images, then the pages.
    const std::size_t firstImage = 4, firstPage = firstImage + images.size();
    std::string kids;
    for (unsigned i = 0; i < pages; ++i)
        kids += (i ? " " : "") + std::to_string(firstPage + i) + " 0 R";
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 3 0 R >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
        "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>",
    };
    // The length counts just the pixel bytes, not the line break before endstream.
    for (const std::vector<unsigned char> *pixels : images)
        objects.push_back("<< /Type /XObject /Subtype /Image /Width " + std::to_string(width) +
                          " /Height " + std::to_string(height) +
                          " /ColorSpace /DeviceGray /BitsPerComponent 8 /Interpolate false /Length " +
                          std::to_string(pixels->size()) + " >>\nstream\n" +
                          std::string(pixels->begin(), pixels->end()) + "\nendstream");
    // With no images ImagesPdf asks for no pages, so the remainder never divides by zero.
    for (unsigned i = 0; i < pages; ++i)
        objects.push_back("<< /Type /Page /Parent 3 0 R /MediaBox [0 0 " + w + " " + h +
                          "] /Resources << /XObject << /Im0 " +
                          std::to_string(firstImage + i % images.size()) +
                          " 0 R >> >> /Contents 2 0 R >>");
    std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so it points at the object's number.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char entry[24];
        // The format requires 20-byte entries, hence the space before the line break.
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        pdf += entry;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

} // namespace

std::string ImagePdf(unsigned width, unsigned height, unsigned dpi,
                     const std::vector<unsigned char> &pixels, unsigned pages) {
    return Pdf(width, height, dpi, {&pixels}, pages);
}

std::string ImagesPdf(unsigned width, unsigned height, unsigned dpi,
                      const std::vector<std::vector<unsigned char>> &images) {
    std::vector<const std::vector<unsigned char> *> each;
    // Borrowed pointers: images outlives the call to Pdf.
    for (const std::vector<unsigned char> &pixels : images)
        each.push_back(&pixels);
    return Pdf(width, height, dpi, each, static_cast<unsigned>(images.size()));
}

} // namespace systemtest
