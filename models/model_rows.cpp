// Writes the queue tools' model rows (model_rows.inc, read by models.h) from
// the driver file that ppdc compiles into the PPDs:
//
//   model_rows DRV OUTPUT [MAKE-AND-MODEL PPD-FILE]...
//
// Each pair after OUTPUT is a printer that shares the PPD of another model.
//
// It reads the part of ppdc's language that names printers: braces,
// #include, Manufacturer, ModelNumber, Resolution, ModelName, PCFileName and
// Attribute NickName. Every block with a PCFileName is one PPD, with what it
// inherits from the blocks around it. The rules that make rows of the PPDs
// are the ones models.h documents.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A printer that shares the PPD of another model.
struct SharedPpd {
    std::string makeAndModel, file;
};

struct Token {
    std::string text;
    bool quoted = false;
};

std::string ReadFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The tokens of a driver file, its #include "file" lines read in place.
void Tokenize(const fs::path &path, std::vector<Token> &tokens, int depth = 0) {
    if (depth > 8)
        throw std::runtime_error("#include nested too deep at " + path.string());
    const std::string text = ReadFile(path);
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (text.compare(i, 2, "//") == 0) {
            i = text.find('\n', i);
        } else if (text.compare(i, 2, "/*") == 0) {
            const std::size_t end = text.find("*/", i + 2);
            i = end == std::string::npos ? end : end + 2;
        } else if (c == '"') {
            std::string value;
            for (++i; i < text.size() && text[i] != '"'; ++i)
                value += text[i] == '\\' && i + 1 < text.size() ? text[++i] : text[i];
            if (i >= text.size())
                throw std::runtime_error("unterminated string in " + path.string());
            ++i;
            if (!tokens.empty() && !tokens.back().quoted && tokens.back().text == "#include") {
                tokens.pop_back();
                Tokenize(path.parent_path() / value, tokens, depth + 1);
            } else {
                tokens.push_back({value, true});
            }
        } else if (c == '{' || c == '}') {
            tokens.push_back({std::string(1, c), false});
            ++i;
        } else {
            const std::size_t start = i;
            while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) &&
                   text[i] != '{' && text[i] != '}' && text[i] != '"')
                ++i;
            tokens.push_back({text.substr(start, i - start), false});
        }
    }
}

struct Printer {
    std::string manufacturer, file, nickname, modelName;
    int modelNumber = 0;
    int dpi = 0;
};

struct Scope {
    std::string manufacturer, modelName, nickname, file;
    int modelNumber = 0;
    int dpi = 0;
};

// The PPDs of the driver file, in its order.
std::vector<Printer> ReadPrinters(const std::vector<Token> &tokens) {
    std::vector<Printer> printers;
    std::vector<Scope> scopes(1);
    enum Kind { word, text, either };
    auto argument = [&](std::size_t &i, Kind kind) -> const std::string & {
        if (i + 1 >= tokens.size() || (kind == word && tokens[i + 1].quoted) ||
            (kind == text && !tokens[i + 1].quoted))
            throw std::runtime_error("a value is missing after " + tokens[i].text);
        return tokens[++i].text;
    };
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Token &token = tokens[i];
        Scope &scope = scopes.back();
        if (token.quoted)
            continue;
        if (token.text.starts_with("#") && token.text != "#media" && token.text != "#po") {
            throw std::runtime_error(token.text + " is not read here; only #include \"file\"");
        } else if (token.text == "{") {
            Scope inner = scope;
            inner.modelName = inner.nickname = inner.file = {};
            scopes.push_back(inner);
        } else if (token.text == "}") {
            if (scopes.size() == 1)
                throw std::runtime_error("unbalanced }");
            if (!scope.file.empty()) {
                if (scope.modelName.empty() || scope.modelNumber == 0 || scope.dpi == 0)
                    throw std::runtime_error(scope.file + " lacks a ModelName, ModelNumber or "
                                                          "Resolution");
                printers.push_back({scope.manufacturer, scope.file,
                                    scope.nickname.empty()
                                        ? scope.manufacturer + " " + scope.modelName
                                        : scope.nickname,
                                    scope.modelName, scope.modelNumber, scope.dpi});
            }
            scopes.pop_back();
        } else if (token.text == "Manufacturer") {
            scope.manufacturer = argument(i, text);
        } else if (token.text == "ModelNumber") {
            scope.modelNumber = std::stoi(argument(i, word));
        } else if (token.text == "ModelName") {
            scope.modelName = argument(i, text);
        } else if (token.text == "PCFileName") {
            scope.file = argument(i, text);
        } else if (token.text == "Attribute") {
            const std::string name = argument(i, either);
            argument(i, text);
            const std::string &value = argument(i, text);
            if (name == "NickName")
                scope.nickname = value;
        } else if (token.text == "Resolution" || token.text == "*Resolution") {
            // colorspace, bits, row count, row feed, row step, "name/text"
            for (int n = 0; n < 5; ++n)
                argument(i, word);
            scope.dpi = std::stoi(argument(i, text));
        }
    }
    if (scopes.size() != 1)
        throw std::runtime_error("unbalanced {");
    return printers;
}

struct Row {
    std::string first, second, third;
};

// The queue name of a make-and-model: without the maker, and for a 300 dpi
// model "HR" moved to the end as "(300 dpi)".
std::string QueueName(const std::string &makeAndModel, const Printer &printer,
                      const std::string &manufacturer) {
    if (makeAndModel.rfind(manufacturer + " ", 0) != 0)
        throw std::runtime_error(makeAndModel + " does not begin with " + manufacturer);
    std::string name = makeAndModel.substr(manufacturer.size() + 1);
    if (printer.dpi == 300) {
        const std::size_t hr = name.find(" HR");
        if (hr == std::string::npos)
            throw std::runtime_error(printer.file + " is 300 dpi without HR in its name");
        name.erase(hr, 3);
        name += " (300 dpi)";
    } else if (printer.dpi != 203) {
        throw std::runtime_error(printer.file + " is neither 203 nor 300 dpi");
    }
    return name;
}

std::string Quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

void WriteRows(std::ostream &out, const char *name, const std::vector<Row> &rows) {
    out << "inline constexpr Row " << name << "[] = {\n";
    for (const Row &row : rows)
        out << "    {" << Quoted(row.first) << ", " << Quoted(row.second) << ", "
            << Quoted(row.third) << "},\n";
    out << "};\n";
}

std::string Rows(const fs::path &drv, const std::vector<SharedPpd> &sharedPpds) {
    std::vector<Token> tokens;
    Tokenize(drv, tokens);
    std::vector<Printer> printers = ReadPrinters(tokens);
    if (printers.empty())
        throw std::runtime_error("no PCFileName in " + drv.string());

    // By model number in the file's order; within one, 203 dpi before 300
    // dpi, Wi-Fi models last.
    std::vector<int> numbers;
    for (const Printer &p : printers)
        if (std::find(numbers.begin(), numbers.end(), p.modelNumber) == numbers.end())
            numbers.push_back(p.modelNumber);
    auto isWifi = [](const Printer &p) { return p.modelName.ends_with(" Wi-Fi"); };
    std::stable_sort(printers.begin(), printers.end(), [&](const Printer &a, const Printer &b) {
        const auto rank = [&](const Printer &p) {
            const auto at = std::find(numbers.begin(), numbers.end(), p.modelNumber);
            return std::tuple(at - numbers.begin(), isWifi(p), p.dpi);
        };
        return rank(a) < rank(b);
    });

    std::vector<Row> main, wifi;
    for (const Printer &p : printers) {
        // A PPD for a series: its printers report the name without " Series".
        std::string makeAndModel = p.nickname;
        if (makeAndModel.ends_with(" Series"))
            makeAndModel.resize(makeAndModel.size() - 7);
        const std::string queue = QueueName(makeAndModel, p, p.manufacturer);
        main.push_back({makeAndModel, p.file, queue});
        for (const SharedPpd &shared : sharedPpds)
            if (shared.file == p.file)
                main.push_back({shared.makeAndModel, p.file,
                                QueueName(shared.makeAndModel, p, p.manufacturer)});
        if (isWifi(p)) {
            std::string fragment;
            for (const char c : makeAndModel)
                fragment += c == ' ' ? std::string("%20") : std::string(1, c);
            wifi.push_back({fragment, p.file, queue});
        }
    }
    for (const SharedPpd &shared : sharedPpds)
        if (std::none_of(printers.begin(), printers.end(),
                         [&](const Printer &p) { return p.file == shared.file; }))
            throw std::runtime_error(shared.makeAndModel + " shares " + shared.file +
                                     ", which the driver file lacks");

    std::ostringstream out;
    out << "// Made by model_rows from " << drv.filename().string() << "; do not edit.\n\n";
    out << "// make-and-model, PPD file, queue name\n";
    WriteRows(out, "kMainRows", main);
    out << "\n// DNS-SD service-name fragment (as it appears in a dnssd URI), PPD file,\n"
           "// queue name\n";
    WriteRows(out, "kWifiRows", wifi);
    return out.str();
}

} // namespace

int main(int argc, char *argv[]) {
    if (argc < 3 || argc % 2 == 0) {
        std::fprintf(stderr, "usage: model_rows DRV OUTPUT [MAKE-AND-MODEL PPD-FILE]...\n");
        return 2;
    }
    std::vector<SharedPpd> sharedPpds;
    for (int i = 3; i + 1 < argc; i += 2)
        sharedPpds.push_back({argv[i], argv[i + 1]});
    std::string rows;
    try {
        rows = Rows(argv[1], sharedPpds);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "model_rows: %s\n", e.what());
        return 1;
    }
    std::ofstream file(argv[2], std::ios::trunc);
    file << rows;
    file.close();
    if (!file) {
        std::fprintf(stderr, "model_rows: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
