/*
 * Plain text parsing and building with no shared state: each function works on views of the
 * caller's text and returns strings of its own.
 */
#include "device.h"

namespace thermkit {

// The first matching pair wins; keys match by exact case, and the value comes back without
// percent-decoding.
std::string QueryValue(std::string_view uri, std::string_view key) {
    const auto query = uri.find('?');
    if (query == std::string_view::npos)
        return {};
    std::string_view rest = uri.substr(query + 1);
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        const auto eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == key)
            return std::string(pair.substr(eq + 1));
        // The last pair has no '&': npos + 1 would wrap to 0 and scan the same pair for ever.
        rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    }
    return {};
}

std::vector<std::string> DeviceLineFields(std::string_view line) {
    std::vector<std::string> fields;
    std::size_t i = 0;
    while (i < line.size() && fields.size() < 6) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= line.size())
            break;
        std::string field;
        // An empty pair of quotes still adds a field, which keeps the later indexes in place.
        if (line[i] == '"') {
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '\\' && i + 1 < line.size())
                    ++i;
                field += line[i];
            }
            // Skips the closing quote; when that is missing, i ends one past size(), so the loops
            // test with < rather than !=.
            ++i;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t')
                field += line[i++];
        }
        fields.push_back(std::move(field));
    }
    return fields;
}

std::string MakeDeviceId(std::string_view makeAndModel, std::string_view commandSet) {
    // "Thermkit " with nothing after the space stays whole, so MDL is not left empty.
    std::string_view model = makeAndModel;
    // A kit model's make-and-model is the make, a space and the model.
    if (model.size() > kMake.size() + 1 && model.starts_with(kMake) && model[kMake.size()] == ' ')
        model.remove_prefix(kMake.size() + 1);
    return "MFG:" + std::string(kMake) + ";MDL:" + std::string(model) + ";CMD:" +
           std::string(commandSet) + ";";
}

} // namespace thermkit
