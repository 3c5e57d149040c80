// Writes the PPD set as C++ data (catalog_data.inc, read by catalog.cpp):
//
//   ppd_catalog PPD-DIR OUTPUT
//
// Every *.ppd of the folder, in file-name order, through libcups's own PPD
// reader, so the data holds exactly what CUPS sees in the PPDs.
#include "handles.h"

#include <algorithm>
#include <cstdio>
#include <cups/ppd.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A C++ string literal of the text.
std::string Quoted(const char *text) {
    std::string out = "\"";
    for (const char *p = text ? text : ""; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\%03o", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// Every UI option of the PPD, the page size among them.
std::vector<ppd_option_t *> Options(ppd_file_t *ppd) {
    std::vector<ppd_option_t *> options;
    for (ppd_option_t *option = ppdFirstOption(ppd); option; option = ppdNextOption(ppd))
        options.push_back(option);
    return options;
}

bool Write(std::ostream &out, const fs::path &path, int index) {
    thermkit::PpdPtr ppd(ppdOpenFile(path.c_str()));
    if (!ppd) {
        int line = 0;
        const ppd_status_t status = ppdLastError(&line);
        std::fprintf(stderr, "ppd_catalog: %s: %s on line %d\n", path.c_str(),
                     ppdErrorString(status), line);
        return false;
    }
    ppdMarkDefaults(ppd.get());
    const std::string id = std::to_string(index);

    out << "constexpr MediaSize media" << id << "[] = {\n";
    for (int i = 0; i < ppd->num_sizes; ++i) {
        const ppd_size_t &size = ppd->sizes[i];
        if (std::string_view(size.name) == "Custom")
            continue;
        const ppd_choice_t *choice = ppdFindChoice(ppdFindOption(ppd.get(), "PageSize"), size.name);
        out << "    {" << Quoted(size.name) << ", " << Quoted(choice ? choice->text : size.name)
            << ", " << Number(size.width) << ", " << Number(size.length) << "},\n";
    }
    out << "};\n";

    const std::vector<ppd_option_t *> options = Options(ppd.get());
    for (std::size_t o = 0; o < options.size(); ++o) {
        out << "constexpr Choice choices" << id << "_" << o << "[] = {\n";
        for (int c = 0; c < options[o]->num_choices; ++c)
            out << "    {" << Quoted(options[o]->choices[c].choice) << ", "
                << Quoted(options[o]->choices[c].text) << "},\n";
        out << "};\n";
    }
    out << "constexpr Option options" << id << "[] = {\n";
    for (std::size_t o = 0; o < options.size(); ++o)
        out << "    {" << Quoted(options[o]->keyword) << ", " << Quoted(options[o]->text) << ", "
            << Quoted(options[o]->defchoice) << ", choices" << id << "_" << o << "},\n";
    out << "};\n";

    int xdpi = 0, ydpi = 0;
    if (ppd_choice_t *resolution = ppdFindMarkedChoice(ppd.get(), "Resolution")) {
        if (std::sscanf(resolution->choice, "%dx%ddpi", &xdpi, &ydpi) == 1)
            ydpi = xdpi;
    }
    const ppd_attr_t *deviceId = ppdFindAttr(ppd.get(), "1284DeviceID", nullptr);
    const ppd_choice_t *pageSize = ppdFindMarkedChoice(ppd.get(), "PageSize");

    out << "constexpr PpdModel model" << id << " = {" << Quoted(path.filename().c_str()) << ", "
        << Quoted(ppd->nickname) << ", " << Quoted(ppd->modelname) << ", "
        << Quoted(deviceId ? deviceId->value : "") << ", " << ppd->model_number << ", " << xdpi
        << ", " << ydpi << ", " << Quoted(pageSize ? pageSize->choice : "") << ", media" << id
        << ", " << (ppd->variable_sizes ? "true" : "false") << ", "
        << Number(ppd->custom_min[0]) << ", " << Number(ppd->custom_min[1]) << ", "
        << Number(ppd->custom_max[0]) << ", " << Number(ppd->custom_max[1]) << ", options" << id
        << "};\n\n";
    return true;
}

} // namespace

int main(int argc, char *argv[]) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: ppd_catalog PPD-DIR OUTPUT\n");
        return 2;
    }
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(argv[1], error))
        if (entry.path().extension() == ".ppd")
            files.push_back(entry.path());
    if (error || files.empty()) {
        std::fprintf(stderr, "ppd_catalog: no PPD in %s\n", argv[1]);
        return 1;
    }
    std::sort(files.begin(), files.end());

    std::ostringstream out;
    out << "// Made by ppd_catalog from the kit's compiled PPDs; do not edit.\n\n";
    for (std::size_t i = 0; i < files.size(); ++i)
        if (!Write(out, files[i], static_cast<int>(i)))
            return 1;
    out << "constexpr PpdModel kModels[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i)
        out << "    model" << i << ",\n";
    out << "};\n";

    std::ofstream file(argv[2], std::ios::trunc);
    file << out.str();
    file.close();
    if (!file) {
        std::fprintf(stderr, "ppd_catalog: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
