// One label from start to end, the same for every front end: the setup
// commands, the rows as they arrive, the image, the bitmap and the page end.
#pragma once

#include "pipeline.h"
#include "state.h"

#include <optional>
#include <span>

class LabelPage {
  public:
    // s.Page already counts this page.
    LabelPage(FilterState &s, const cups_page_header2_t &header);
    LabelPage(const LabelPage &) = delete;
    LabelPage &operator=(const LabelPage &) = delete;

    // False when the page will be refused (too large, or without resolution
    // or width): known before anything of it is written.
    bool Accepted() const;

    // The setup commands and the page's buffers. False, after an "ERROR:"
    // line, when the page cannot be printed: nothing of its bitmap is sent
    // and the job ends with status 1.
    bool Start();

    // A buffer of cupsBytesPerLine bytes that a row may be read into.
    std::span<unsigned char> RowBuffer() { return memory_->row; }
    // True while the page takes more rows and the job goes on.
    bool WantsRow() const { return image_->WantsRow(); }
    // The next raster row, cupsBytesPerLine bytes of 8-bit gray.
    void AddRow(const unsigned char *row) { image_->AddRow(row); }

    // Rows that never came are white. Sends the bitmap, releases the page's
    // memory and ends the page with its print command.
    void Finish();

  private:
    FilterState &s_;
    cups_page_header2_t header_;
    std::optional<PageMemory> memory_;
    std::optional<PageImage> image_;
};
