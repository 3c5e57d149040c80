// The supported printers: the main table (make-and-model, PPD file, queue
// name) and the Wi-Fi table (DNS-SD service-name fragment, PPD file, queue
// name), as parallel columns of fixed 50-byte cells.
//
// Conventions the tools rely on:
// - a PPD cell is a file name inside "ppds/", normally the row's model string
//   plus ".ppd"; the PPD's own make-and-model (*NickName) is its base name;
// - "Thermkit LT-20 Office" shares the PPD of "Thermkit LT-20", and
//   "Thermkit LT-100" uses "Thermkit LT-100 Series.ppd": their queues report
//   a make-and-model that the removal pass finds through the ".ppd" rule;
// - queue names may hold spaces and parentheses; a space becomes "_" in the
//   queue's name at the scheduler, printer-info keeps it;
// - each Wi-Fi row shares its PPD and queue name with the main row of the
//   same printer, so a printer seen both ways ends up with one queue.
//
// The rows are made from the driver file that ppdc compiles into the PPDs,
// so the two cannot disagree. One main row per PPD, grouped by model number
// in the file's order; within a model number 203 dpi before 300 dpi and the
// Wi-Fi model last, otherwise in the file's order:
// - make-and-model: the PPD's NickName, without a final " Series" (a PPD for
//   a series, whose printers report the name without it);
// - PPD file: its PCFileName;
// - queue name: the make-and-model without the maker; at 300 dpi " HR" is
//   dropped and " (300 dpi)" added;
// - a printer that shares another model's PPD (listed in CMakeLists.txt)
//   follows the row of that PPD.
// A Wi-Fi row for every model whose ModelName ends in " Wi-Fi": its
// make-and-model with each space as "%20", its PPD file and queue name.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace thermkit {

inline constexpr std::size_t kCellSize = 50;

// A NUL-terminated text of at most 49 characters, NUL-padded to 50 bytes.
using Cell = std::array<char, kCellSize>;

namespace detail {

struct Row {
    std::string_view first, second, third;
};

// Made at build time from ppd/thermkit.drv (model_rows.cpp).
#include "model_rows.inc"

template <std::size_t N> constexpr bool all_fit(const Row (&rows)[N]) {
    for (const Row &row : rows)
        for (std::string_view text : {row.first, row.second, row.third})
            if (text.empty() || text.size() >= kCellSize)
                return false;
    return true;
}
static_assert(all_fit(kMainRows) && all_fit(kWifiRows), "a cell holds 1 to 49 characters");

template <std::size_t N>
constexpr std::array<Cell, N> column(const Row (&rows)[N], std::string_view Row::*field) {
    std::array<Cell, N> cells{};
    for (std::size_t k = 0; k < N; ++k)
        for (std::size_t i = 0; i < (rows[k].*field).size(); ++i)
            cells[k][i] = (rows[k].*field)[i];
    return cells;
}

} // namespace detail

inline constexpr std::size_t kModelRowCount = std::size(detail::kMainRows);
inline constexpr std::size_t kWifiRowCount = std::size(detail::kWifiRows);

inline constexpr auto printerModels = detail::column(detail::kMainRows, &detail::Row::first);
inline constexpr auto printerPPDs = detail::column(detail::kMainRows, &detail::Row::second);
inline constexpr auto printerNames = detail::column(detail::kMainRows, &detail::Row::third);
inline constexpr auto wifiPrinterURI = detail::column(detail::kWifiRows, &detail::Row::first);
inline constexpr auto wifiPrinterPPD = detail::column(detail::kWifiRows, &detail::Row::second);
inline constexpr auto wifiPrinterName = detail::column(detail::kWifiRows, &detail::Row::third);

// The text of a cell, read up to its terminator and never past the cell.
constexpr std::string_view cell_text(const Cell &cell) {
    std::size_t n = 0;
    while (n < cell.size() && cell[n] != '\0')
        ++n;
    return {cell.data(), n};
}

// Removal rule: the make-and-model is the row's model, or it plus ".ppd" is
// the row's PPD file. Byte for byte, case-sensitive.
constexpr bool removal_matches(std::string_view make_and_model, std::size_t row) {
    constexpr std::string_view suffix = ".ppd";
    const std::string_view ppd = cell_text(printerPPDs[row]);
    return make_and_model == cell_text(printerModels[row]) ||
           (ppd.size() == make_and_model.size() + suffix.size() &&
            ppd.substr(0, make_and_model.size()) == make_and_model &&
            ppd.substr(make_and_model.size()) == suffix);
}

// Make-and-model pass: the device's make-and-model is the row's model.
constexpr bool model_matches(std::string_view make_and_model, std::size_t row) {
    return make_and_model == cell_text(printerModels[row]);
}

// Wi-Fi pass: a DNS-SD device URI that holds the row's service-name fragment.
constexpr bool wifi_matches(std::string_view device_uri, std::size_t row) {
    return device_uri.find("dnssd") != std::string_view::npos &&
           device_uri.find(cell_text(wifiPrinterURI[row])) != std::string_view::npos;
}

} // namespace thermkit
