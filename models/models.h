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
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace thermkit {

inline constexpr std::size_t kCellSize = 50;
inline constexpr std::size_t kModelRowCount = 54;
inline constexpr std::size_t kWifiRowCount = 8;

// A NUL-terminated text of at most 49 characters, NUL-padded to 50 bytes.
using Cell = std::array<char, kCellSize>;

namespace detail {

struct Row {
    std::string_view first, second, third;
};

// make-and-model, PPD file, queue name
inline constexpr Row kMainRows[] = {
    {"Thermkit LT-20", "Thermkit LT-20.ppd", "LT-20"},
    {"Thermkit LT-20 Office", "Thermkit LT-20.ppd", "LT-20 Office"},
    {"Thermkit LT-20 Plus", "Thermkit LT-20 Plus.ppd", "LT-20 Plus"},
    {"Thermkit LT-20 HR", "Thermkit LT-20 HR.ppd", "LT-20 (300 dpi)"},
    {"Thermkit LT-20 HR Plus", "Thermkit LT-20 HR Plus.ppd", "LT-20 Plus (300 dpi)"},
    {"Thermkit LT-20 Wi-Fi", "Thermkit LT-20 Wi-Fi.ppd", "LT-20 Wi-Fi"},
    {"Thermkit LT-21", "Thermkit LT-21.ppd", "LT-21"},
    {"Thermkit LT-21 Plus", "Thermkit LT-21 Plus.ppd", "LT-21 Plus"},
    {"Thermkit LT-21 HR", "Thermkit LT-21 HR.ppd", "LT-21 (300 dpi)"},
    {"Thermkit LT-21 HR Plus", "Thermkit LT-21 HR Plus.ppd", "LT-21 Plus (300 dpi)"},
    {"Thermkit LT-21 Wi-Fi", "Thermkit LT-21 Wi-Fi.ppd", "LT-21 Wi-Fi"},
    {"Thermkit LT-22", "Thermkit LT-22.ppd", "LT-22"},
    {"Thermkit LT-22 Plus", "Thermkit LT-22 Plus.ppd", "LT-22 Plus"},
    {"Thermkit LT-22 HR", "Thermkit LT-22 HR.ppd", "LT-22 (300 dpi)"},
    {"Thermkit LT-22 HR Plus", "Thermkit LT-22 HR Plus.ppd", "LT-22 Plus (300 dpi)"},
    {"Thermkit LT-22 Wi-Fi", "Thermkit LT-22 Wi-Fi.ppd", "LT-22 Wi-Fi"},
    {"Thermkit LT-100", "Thermkit LT-100 Series.ppd", "LT-100"},
    {"Thermkit LT-100 Plus", "Thermkit LT-100 Plus.ppd", "LT-100 Plus"},
    {"Thermkit LT-100 HR", "Thermkit LT-100 HR.ppd", "LT-100 (300 dpi)"},
    {"Thermkit LT-100 HR Plus", "Thermkit LT-100 HR Plus.ppd", "LT-100 Plus (300 dpi)"},
    {"Thermkit LT-100 Wi-Fi", "Thermkit LT-100 Wi-Fi.ppd", "LT-100 Wi-Fi"},
    {"Thermkit LT-101", "Thermkit LT-101.ppd", "LT-101"},
    {"Thermkit LT-101 Plus", "Thermkit LT-101 Plus.ppd", "LT-101 Plus"},
    {"Thermkit LT-101 HR", "Thermkit LT-101 HR.ppd", "LT-101 (300 dpi)"},
    {"Thermkit LT-101 HR Plus", "Thermkit LT-101 HR Plus.ppd", "LT-101 Plus (300 dpi)"},
    {"Thermkit LT-101 Wi-Fi", "Thermkit LT-101 Wi-Fi.ppd", "LT-101 Wi-Fi"},
    {"Thermkit LT-102", "Thermkit LT-102.ppd", "LT-102"},
    {"Thermkit LT-102 Plus", "Thermkit LT-102 Plus.ppd", "LT-102 Plus"},
    {"Thermkit LT-102 HR", "Thermkit LT-102 HR.ppd", "LT-102 (300 dpi)"},
    {"Thermkit LT-102 HR Plus", "Thermkit LT-102 HR Plus.ppd", "LT-102 Plus (300 dpi)"},
    {"Thermkit LT-102 Wi-Fi", "Thermkit LT-102 Wi-Fi.ppd", "LT-102 Wi-Fi"},
    {"Thermkit LT-103", "Thermkit LT-103.ppd", "LT-103"},
    {"Thermkit LT-103 Plus", "Thermkit LT-103 Plus.ppd", "LT-103 Plus"},
    {"Thermkit LT-103 HR", "Thermkit LT-103 HR.ppd", "LT-103 (300 dpi)"},
    {"Thermkit LT-104", "Thermkit LT-104.ppd", "LT-104"},
    {"Thermkit LT-104 Plus", "Thermkit LT-104 Plus.ppd", "LT-104 Plus"},
    {"Thermkit LT-104 HR", "Thermkit LT-104 HR.ppd", "LT-104 (300 dpi)"},
    {"Thermkit LT-104 HR Plus", "Thermkit LT-104 HR Plus.ppd", "LT-104 Plus (300 dpi)"},
    {"Thermkit LT-105", "Thermkit LT-105.ppd", "LT-105"},
    {"Thermkit LT-105 Plus", "Thermkit LT-105 Plus.ppd", "LT-105 Plus"},
    {"Thermkit LT-105 HR", "Thermkit LT-105 HR.ppd", "LT-105 (300 dpi)"},
    {"Thermkit LT-106", "Thermkit LT-106.ppd", "LT-106"},
    {"Thermkit LT-106 Plus", "Thermkit LT-106 Plus.ppd", "LT-106 Plus"},
    {"Thermkit LT-106 HR", "Thermkit LT-106 HR.ppd", "LT-106 (300 dpi)"},
    {"Thermkit LT-106 HR Plus", "Thermkit LT-106 HR Plus.ppd", "LT-106 Plus (300 dpi)"},
    {"Thermkit LT-120", "Thermkit LT-120.ppd", "LT-120"},
    {"Thermkit LT-120 Plus", "Thermkit LT-120 Plus.ppd", "LT-120 Plus"},
    {"Thermkit LT-120 HR", "Thermkit LT-120 HR.ppd", "LT-120 (300 dpi)"},
    {"Thermkit LT-120 Wi-Fi", "Thermkit LT-120 Wi-Fi.ppd", "LT-120 Wi-Fi"},
    {"Thermkit LT-121", "Thermkit LT-121.ppd", "LT-121"},
    {"Thermkit LT-121 Plus", "Thermkit LT-121 Plus.ppd", "LT-121 Plus"},
    {"Thermkit LT-121 HR", "Thermkit LT-121 HR.ppd", "LT-121 (300 dpi)"},
    {"Thermkit LT-121 HR Plus", "Thermkit LT-121 HR Plus.ppd", "LT-121 Plus (300 dpi)"},
    {"Thermkit LT-121 Wi-Fi", "Thermkit LT-121 Wi-Fi.ppd", "LT-121 Wi-Fi"},
};

// DNS-SD service-name fragment (as it appears in a dnssd URI), PPD file,
// queue name
inline constexpr Row kWifiRows[] = {
    {"Thermkit%20LT-20%20Wi-Fi", "Thermkit LT-20 Wi-Fi.ppd", "LT-20 Wi-Fi"},
    {"Thermkit%20LT-21%20Wi-Fi", "Thermkit LT-21 Wi-Fi.ppd", "LT-21 Wi-Fi"},
    {"Thermkit%20LT-22%20Wi-Fi", "Thermkit LT-22 Wi-Fi.ppd", "LT-22 Wi-Fi"},
    {"Thermkit%20LT-100%20Wi-Fi", "Thermkit LT-100 Wi-Fi.ppd", "LT-100 Wi-Fi"},
    {"Thermkit%20LT-101%20Wi-Fi", "Thermkit LT-101 Wi-Fi.ppd", "LT-101 Wi-Fi"},
    {"Thermkit%20LT-102%20Wi-Fi", "Thermkit LT-102 Wi-Fi.ppd", "LT-102 Wi-Fi"},
    {"Thermkit%20LT-120%20Wi-Fi", "Thermkit LT-120 Wi-Fi.ppd", "LT-120 Wi-Fi"},
    {"Thermkit%20LT-121%20Wi-Fi", "Thermkit LT-121 Wi-Fi.ppd", "LT-121 Wi-Fi"},
};

template <std::size_t N> constexpr bool all_fit(const Row (&rows)[N]) {
    for (const Row &row : rows)
        for (std::string_view text : {row.first, row.second, row.third})
            if (text.empty() || text.size() >= kCellSize)
                return false;
    return true;
}
static_assert(std::size(kMainRows) == kModelRowCount);
static_assert(std::size(kWifiRows) == kWifiRowCount);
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
