// "modify -o NAME=VALUE": the names "options" lists, as the IPP attributes
// PAPPL sets. PAPPL 1.3.1's own main loop drops label-mode and
// printer-darkness without a word, names print-content-optimize's default
// wrongly and sends media-default in a group its server refuses.
#include "client.h"
#include "set_printer_op.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

namespace thermkit::app::client {

namespace {

// Selects how Check parses a value and which IPP tag it gets. Modify and MediaCol also use it to
// decide whether a change is sent as an attribute of its own or as a member of media-col-default.
enum class Kind {
    Keyword,  // one of NAME-supported's keywords
    Percent,  // 0 to 100, when NAME-supported counts more than one level
    Darkness, // -100 to 100, likewise
    Text,
    Geo, // a "geo:" URI
    Orientation,
    Quality,
    Resolution,   // "203dpi", "203x203dpi"
    Speed,        // "3in" or "76mm" a second, within NAME-supported
    Media,        // a name of media-supported
    MediaKeyword, // a member of media-col-default, one of NAME-supported
    MediaOffset,  // a member of media-col-default, "1.5mm" or "0.05in"
};

struct OptionName {
    std::string_view option;    // as "options" lists it
    std::string_view attribute; // what is set (a media-col member for Media*)
    // Empty for Text and Geo, which have no list to be checked against.
    std::string_view supported;
    Kind kind;
};

// Label mode and darkness have two rows each, a short name and the attribute's own, and both set
// the same attribute. An option found here never reaches Checker::Vendor, which handles the names
// this table lacks.
constexpr OptionName kNames[] = {
    {"label-mode", "label-mode-configured", "label-mode-supported", Kind::Keyword},
    {"label-mode-configured", "label-mode-configured", "label-mode-supported", Kind::Keyword},
    {"printer-darkness", "printer-darkness-configured", "printer-darkness-supported",
     Kind::Percent},
    {"printer-darkness-configured", "printer-darkness-configured", "printer-darkness-supported",
     Kind::Percent},
    {"printer-geo-location", "printer-geo-location", "", Kind::Geo},
    {"printer-location", "printer-location", "", Kind::Text},
    {"printer-organization", "printer-organization", "", Kind::Text},
    {"printer-organizational-unit", "printer-organizational-unit", "", Kind::Text},
    {"media", "media-default", "media-supported", Kind::Media},
    {"media-source", "media-source", "media-source-supported", Kind::MediaKeyword},
    {"media-type", "media-type", "media-type-supported", Kind::MediaKeyword},
    {"media-tracking", "media-tracking", "media-tracking-supported", Kind::MediaKeyword},
    {"media-top-offset", "media-top-offset", "media-top-offset-supported", Kind::MediaOffset},
    {"media-left-offset", "media-left-offset", "media-left-offset-supported", Kind::MediaOffset},
    {"orientation-requested", "orientation-requested-default", "orientation-requested-supported",
     Kind::Orientation},
    {"print-color-mode", "print-color-mode-default", "print-color-mode-supported", Kind::Keyword},
    {"print-content-optimize", "print-content-optimize-default", "print-content-optimize-supported",
     Kind::Keyword},
    {"print-darkness", "print-darkness-default", "print-darkness-supported", Kind::Darkness},
    {"print-quality", "print-quality-default", "print-quality-supported", Kind::Quality},
    {"print-speed", "print-speed-default", "print-speed-supported", Kind::Speed},
    {"printer-resolution", "printer-resolution-default", "printer-resolution-supported",
     Kind::Resolution},
};

struct EnumName {
    std::string_view name;
    int value;
};
// Words for the IPP enum values. EnumValue takes the bare number too, so "landscape" and "4" ask
// for the same; the printer's own list decides afterwards whether it is allowed.
constexpr EnumName kOrientations[] = {{"portrait", 3},
                                      {"landscape", 4},
                                      {"reverse-landscape", 5},
                                      {"reverse-portrait", 6},
                                      {"none", 7}};
constexpr EnumName kQualities[] = {{"draft", 3}, {"normal", 4}, {"high", 5}};

// The whole text has to be a number: "5" gives 5, "5mm" gives none. The copy provides the
// terminating null that strtod needs and a string_view may lack.
std::optional<double> Number(std::string_view text) {
    const std::string s(text);
    char *end = nullptr;
    const double value = std::strtod(s.c_str(), &end);
    // For an empty string end already equals the end of the text, so it needs a test of its own.
    // isfinite turns away "inf" and "nan", which strtod reads as numbers.
    if (s.empty() || end != s.c_str() + s.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<int> Integer(std::string_view text) {
    const std::optional<double> value = Number(text);
    // "5.0" and "1e2" pass as 5 and 100, "5.5" does not. The limit keeps the cast within int,
    // whose largest value is about 2.1e9.
    if (!value || *value != std::floor(*value) || std::fabs(*value) > 1e9)
        return std::nullopt;
    return static_cast<int>(*value);
}

// "1.5mm", "2cm", "0.05in" in hundredths of millimetres.
std::optional<int> Length(std::string_view text) {
    constexpr struct {
        std::string_view unit;
        double scale;
    } kUnits[] = {{"mm", 100}, {"cm", 1000}, {"in", 2540}};
    // The unit is cut off and the rest must be a number by itself: "0.05in" is 0.05 * 2540 = 127.
    // A number without a unit gives none, even "0". The product is rounded because binary
    // fractions can fall just short: 0.29 * 100 comes out slightly under 29, and a plain cast
    // would make it 28.
    for (const auto &unit : kUnits)
        if (text.ends_with(unit.unit))
            if (const std::optional<double> value =
                    Number(text.substr(0, text.size() - unit.unit.size())))
                if (std::fabs(*value) < 1e6)
                    return static_cast<int>(std::lround(*value * unit.scale));
    return std::nullopt;
}

std::optional<int> EnumValue(std::string_view text, const EnumName *names, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (names[i].name == text)
            return names[i].value;
    return Integer(text);
}

// "2", "5.9": a number for a message.
std::string Decimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// What NAME-supported allows, for a message.
std::string Allowed(ipp_attribute_t *supported) {
    if (!supported)
        return "none";
    // A longer list is cut off to fit, which matters little as the text is used in messages alone.
    char text[1024];
    ippAttributeString(supported, text, sizeof text);
    std::string list = text;
    std::replace(list.begin(), list.end(), ',', ' ');
    return list;
}

// A null attribute counts as an empty list, so Vendor can pass what Find returned for
// printer-settable-attributes untested.
bool HasString(ipp_attribute_t *supported, std::string_view value) {
    for (int i = 0; supported && i < ippGetCount(supported); ++i)
        if (const char *s = ippGetString(supported, i, nullptr); s && value == s)
            return true;
    return false;
}

// In a range attribute each element is a span with both ends included; otherwise each is a single
// value. A range of 1-5 accepts 3, while the integers 1 and 5 do not. Null accepts nothing.
bool HasInteger(ipp_attribute_t *supported, int value) {
    for (int i = 0; supported && i < ippGetCount(supported); ++i) {
        if (ippGetValueTag(supported) == IPP_TAG_RANGE) {
            int upper = 0;
            if (value >= ippGetRange(supported, i, &upper) && value <= upper)
                return true;
        } else if (ippGetInteger(supported, i) == value) {
            return true;
        }
    }
    return false;
}

// One change checked against the printer's attributes.
struct Change {
    // Null for a vendor option, which Modify and MediaCol then treat as a Keyword. Otherwise it
    // points into kNames, which outlasts any Change.
    const OptionName *name = nullptr;
    // Set for the options of kNames as well, from their attribute column, so that Modify can send
    // both sorts by this field.
    std::string attribute; // a vendor option's NAME-default
    // Tells Add which of the fields below to read: number for integers and enums, number, yres and
    // text for a resolution, text for the rest.
    ipp_tag_t tag = IPP_TAG_KEYWORD;
    // For a resolution this is the unit, "dpi" or "dpcm".
    std::string text;
    int number = 0, yres = 0;
};

// Borrows the printer's attributes without owning them, so they must outlive it. Check changes
// nothing on the printer and can be run over all options before the first one is sent.
class Checker {
  public:
    explicit Checker(ipp_t *printer) : printer_(printer) {}

    // The change, or none with *why set.
    std::optional<Change> Check(std::string_view option, std::string_view value,
                                std::string *why) const {
        const auto *name = std::find_if(std::begin(kNames), std::end(kNames),
                                        [&](const OptionName &n) { return n.option == option; });
        if (name == std::end(kNames))
            return Vendor(option, value, why);
        Change change;
        change.name = name;
        change.attribute = name->attribute;
        // Null both when the table names no list and when the printer did not send it. The cases
        // that need the list report the option as one the printer lacks.
        ipp_attribute_t *supported =
            name->supported.empty() ? nullptr : Find(std::string(name->supported));
        // This and unsupported fill *why and return an empty result, so a case can return their
        // result directly. Modify prints *why whenever there is no change.
        auto bad = [&](const std::string &allowed) {
            *why = "Unsupported value \"" + std::string(value) + "\" for " + std::string(option) +
                   " (" + allowed + ").";
            return std::nullopt;
        };
        auto unsupported = [&] {
            *why = "The printer has no " + std::string(option) + ".";
            return std::nullopt;
        };
        switch (name->kind) {
        case Kind::Keyword:
        case Kind::Media:
        case Kind::MediaKeyword:
            if (!supported)
                return unsupported();
            if (!HasString(supported, value))
                return bad(Allowed(supported));
            // The tag stays at Change's default, keyword.
            change.text = value;
            return change;
        case Kind::Percent:
        case Kind::Darkness: {
            // The attribute is a count of levels and not a range, so it only shows whether there
            // is anything to adjust; the value is tested against fixed limits instead.
            if (!supported || ippGetInteger(supported, 0) < 2)
                return unsupported();
            // "-20" is therefore accepted for print-darkness and refused for printer-darkness.
            const int low = name->kind == Kind::Percent ? 0 : -100;
            const std::optional<int> level = Integer(value);
            if (!level || *level < low || *level > 100)
                return bad(std::to_string(low) + " to 100");
            change.tag = IPP_TAG_INTEGER;
            change.number = *level;
            return change;
        }
        case Kind::Text:
            change.tag = IPP_TAG_TEXT;
            change.text = value;
            return change;
        case Kind::Geo:
            // An empty value is let through without the prefix.
            if (!value.empty() && !value.starts_with("geo:"))
                return bad("geo:LATITUDE,LONGITUDE");
            change.tag = IPP_TAG_URI;
            change.text = value;
            return change;
        case Kind::Orientation:
        case Kind::Quality: {
            const std::optional<int> number =
                name->kind == Kind::Orientation
                    ? EnumValue(value, kOrientations, std::size(kOrientations))
                    : EnumValue(value, kQualities, std::size(kQualities));
            if (!supported)
                return unsupported();
            if (!number || !HasInteger(supported, *number))
                return bad(Allowed(supported));
            change.tag = IPP_TAG_ENUM;
            change.number = *number;
            return change;
        }
        case Kind::Resolution: {
            int x = 0, y = 0;
            char units[8] = "";
            const std::string v(value);
            // "203x203dpi" fills all three. "203dpi" stops at the missing x with one, and the
            // second scan reads 203 and "dpi" and uses 203 for both directions. Without a unit, as
            // in "203", units matches neither name below and the value is refused. %7s leaves room
            // for the terminating null.
            const int n = std::sscanf(v.c_str(), "%dx%d%7s", &x, &y, units);
            if (n != 3 && std::sscanf(v.c_str(), "%d%7s", &x, units) == 2)
                y = x;
            ipp_res_t unit = IPP_RES_PER_INCH;
            for (int i = 0; supported && i < ippGetCount(supported); ++i) {
                int sy = 0;
                const int sx = ippGetResolution(supported, i, &sy, &unit);
                // Both directions and the unit must equal one entry of the list; ippGetResolution
                // sets unit anew for each entry.
                if (sx == x && sy == y &&
                    !std::strcmp(units, unit == IPP_RES_PER_INCH ? "dpi" : "dpcm")) {
                    change.tag = IPP_TAG_RESOLUTION;
                    change.number = x;
                    change.yres = y;
                    change.text = units;
                    return change;
                }
            }
            return supported ? bad(Allowed(supported)) : unsupported();
        }
        case Kind::Speed: {
            if (!supported)
                return unsupported();
            // "0" needs no unit and is exempt from the range test below, as the printer's range
            // may start above it.
            std::optional<int> speed = value == "0" ? std::optional<int>(0) : std::nullopt;
            // Length would take "cm" too, but for a speed only inches and millimetres are
            // accepted.
            if (!speed && (value.ends_with("in") || value.ends_with("mm")))
                speed = Length(value); // 1 in/s is 2540 of IPP's speed
            int upper = 0;
            const int lower = ippGetRange(supported, 0, &upper);
            // "3in" is 3 * 2540 = 7620. If the printer's range is 2540 to 12700, that passes,
            // while "6in", 15240, is refused with "1in to 5in a second, or 0".
            if (!speed || (*speed && !HasInteger(supported, *speed)))
                return bad(Decimal(lower / 2540.0) + "in to " + Decimal(upper / 2540.0) +
                           "in a second, or 0");
            change.tag = IPP_TAG_INTEGER;
            change.number = *speed;
            return change;
        }
        case Kind::MediaOffset: {
            if (!supported)
                return unsupported();
            // Length's hundredths of millimetres are the unit of the attribute itself, so the
            // number is compared and sent as it is: "-1.5mm" is -150. The message divides by 100
            // to show millimetres again.
            const std::optional<int> offset = Length(value);
            if (!offset || !HasInteger(supported, *offset)) {
                int upper = 0;
                const int lower = ippGetRange(supported, 0, &upper);
                return bad(Decimal(lower / 100.0) + "mm to " + Decimal(upper / 100.0) + "mm");
            }
            change.tag = IPP_TAG_INTEGER;
            change.number = *offset;
            return change;
        }
        }
        // Each Kind above returns from its own case. A new Kind needs one too, since *why is not
        // set here.
        return std::nullopt;
    }

  private:
    ipp_attribute_t *Find(const std::string &name) const {
        return ippFindAttribute(printer_, name.c_str(), IPP_TAG_ZERO);
    }

    // A default the printer lets be set, by its NAME-supported (the
    // vendor options of a model, and PAPPL's own).
    std::optional<Change> Vendor(std::string_view option, std::string_view value,
                                 std::string *why) const {
        const std::string attribute = std::string(option) + "-default";
        ipp_attribute_t *settable = Find("printer-settable-attributes");
        ipp_attribute_t *supported = Find(std::string(option) + "-supported");
        // Both are required: a NAME-supported to check the value against, and NAME-default among
        // the attributes the printer lets be set. The message has to begin with "Unknown", as
        // Modify looks for that word before it adds where the options are listed.
        if (!supported || !HasString(settable, attribute)) {
            *why = "Unknown printer option \"" + std::string(option) + "\".";
            return std::nullopt;
        }
        Change change;
        change.attribute = attribute;
        const ipp_tag_t tag = ippGetValueTag(supported);
        // A range in NAME-supported describes which single integers may be the default: with 0-30,
        // "12" is sent as the integer 12, so the tag is not copied from the list here.
        if (tag == IPP_TAG_RANGE || tag == IPP_TAG_INTEGER) {
            const std::optional<int> number = Integer(value);
            if (number && HasInteger(supported, *number)) {
                change.tag = IPP_TAG_INTEGER;
                change.number = *number;
                return change;
            }
        } else if (HasString(supported, value)) {
            // Strings take the tag of the list they were found in, so that the default has the
            // same type as its supported values.
            change.tag = tag;
            change.text = value;
            return change;
        }
        *why = "Unsupported value \"" + std::string(value) + "\" for " + std::string(option) +
               " (" + Allowed(supported) + ").";
        return std::nullopt;
    }

    ipp_t *printer_;
};

// Writes a change under the given name with the tag Check chose. Modify uses it for the printer
// group of a request, MediaCol for members of a collection, which carry no group and so pass
// IPP_TAG_ZERO.
void Add(ipp_t *group, ipp_tag_t groupTag, const Change &change, const char *name) {
    switch (change.tag) {
    case IPP_TAG_INTEGER:
    case IPP_TAG_ENUM:
        ippAddInteger(group, groupTag, change.tag, name, change.number);
        break;
    case IPP_TAG_RESOLUTION:
        ippAddResolution(group, groupTag, name,
                         change.text == "dpi" ? IPP_RES_PER_INCH : IPP_RES_PER_CM, change.number,
                         change.yres);
        break;
    default:
        ippAddString(group, groupTag, change.tag, name, nullptr, change.text.c_str());
        break;
    }
}

// media-col-default with the changed members, the rest as they are.
ipp_t *MediaCol(ipp_t *printer, const std::vector<Change> &changes) {
    // The caller owns the returned collection and has to delete it.
    ipp_t *col = ippNew();
    // The collection is sent as a whole, so the current members are copied first and then changed;
    // otherwise those the user did not name would be missing from it. If the printer reports no
    // media-col-default, it starts empty.
    if (ipp_attribute_t *current =
            ippFindAttribute(printer, "media-col-default", IPP_TAG_BEGIN_COLLECTION))
        ippCopyAttributes(col, ippGetCollection(current, 0), 0, nullptr, nullptr);
    // Changes are applied in the order given, each removing the old member first, so the last of
    // two for the same member stays.
    for (const Change &change : changes) {
        const Kind kind = change.name ? change.name->kind : Kind::Keyword;
        if (kind == Kind::Media) {
            const pwg_media_t *size = pwgMediaForPWG(change.text.c_str());
            // Both descriptions of the old size go, as a media-size left behind would contradict
            // the new name.
            for (const char *member : {"media-size-name", "media-size"})
                if (ipp_attribute_t *old = ippFindAttribute(col, member, IPP_TAG_ZERO))
                    ippDeleteAttribute(col, old);
            ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-size-name", nullptr,
                         change.text.c_str());
            // The dimensions are added only when the name can be resolved to a size; otherwise the
            // name stands alone.
            if (size) {
                ipp_t *dimensions = ippNew();
                ippAddInteger(dimensions, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension",
                              size->width);
                ippAddInteger(dimensions, IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension",
                              size->length);
                ippAddCollection(col, IPP_TAG_ZERO, "media-size", dimensions);
                // ippAddCollection keeps a reference of its own, so this gives up ours and leaves
                // the member intact.
                ippDelete(dimensions);
            }
        } else if (kind == Kind::MediaKeyword || kind == Kind::MediaOffset) {
            // Adding an attribute does not replace one of the same name, so without this the
            // member would be there twice.
            if (ipp_attribute_t *old =
                    ippFindAttribute(col, change.attribute.c_str(), IPP_TAG_ZERO))
                ippDeleteAttribute(col, old);
            Add(col, IPP_TAG_ZERO, change, change.attribute.c_str());
        }
    }
    return col;
}

} // namespace

// Asks for the printer's attributes, checks the options against them and sends at most two
// requests to set them. Returns 0 on success, also when there are no options and nothing is sent,
// and otherwise what Fail returns.
int Modify(const Server &server, const Printer &printer, int numOptions, cups_option_t *options) {
    ipp_t *query = server.Request(IPP_OP_GET_PRINTER_ATTRIBUTES, &printer);
    ippAddString(query, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "all");
    std::string error;
    const IppPtr attrs = server.Send(query, printer.resource, &error);
    if (!attrs)
        return Fail("Unable to get the options of \"" + printer.name + "\": " + error);

    // Every option is checked before anything is changed.
    const Checker checker(attrs.get());
    std::vector<Change> changes;
    // Known only after all options are checked, which is why the requests are filled in a second
    // loop: an offset given after media still moves media into the collection.
    bool mediaCol = false;
    for (int i = 0; i < numOptions; ++i) {
        std::string why;
        std::optional<Change> change = checker.Check(options[i].name, options[i].value, &why);
        if (!change) {
            if (why.starts_with("Unknown"))
                why += " \"" + ProgramName() + " options -d " + printer.name + "\" lists them.";
            return Fail(why);
        }
        // Kind::Media is left out on purpose: given without a collection member, it is sent as
        // media-default.
        mediaCol = mediaCol || (change->name && (change->name->kind == Kind::MediaKeyword ||
                                                 change->name->kind == Kind::MediaOffset));
        changes.push_back(std::move(*change));
    }

    // Everything the usual way, then what PAPPL drops again through the
    // kit's operation, on the connection the first request logged in on.
    IppPtr request(server.Request(IPP_OP_SET_PRINTER_ATTRIBUTES, &printer));
    IppPtr kit(server.Request(kSetPrinterOperation, &printer));
    bool any = mediaCol, anyKit = false;
    for (const Change &change : changes) {
        // Members of the collection are not sent by themselves. For "media" with "media-type",
        // both end up in media-col-default; "media" alone passes this test and is added below.
        const Kind kind = change.name ? change.name->kind : Kind::Keyword;
        if (kind == Kind::MediaKeyword || kind == Kind::MediaOffset ||
            (kind == Kind::Media && mediaCol))
            continue;
        Add(request.get(), IPP_TAG_PRINTER, change, change.attribute.c_str());
        any = true;
        if (SetByKitOperation(change.attribute.c_str())) {
            Add(kit.get(), IPP_TAG_PRINTER, change, change.attribute.c_str());
            anyKit = true;
        }
    }
    if (mediaCol) {
        ipp_t *col = MediaCol(attrs.get(), changes);
        // As with the dimensions in MediaCol, the request holds its own reference, so col can be
        // deleted right after.
        ippAddCollection(request.get(), IPP_TAG_PRINTER, "media-col-default", col);
        ippDelete(col);
    }
    // A null entry stands for a request with nothing to set. release gives the request over to
    // Send, so the IppPtr no longer deletes it. If the first request fails, the kit's operation is
    // not sent.
    for (IppPtr *send : {any ? &request : nullptr, anyKit ? &kit : nullptr})
        if (send && !server.Send(send->release(), printer.resource, &error))
            return Fail("Unable to modify printer \"" + printer.name + "\": " + error);
    return 0;
}

} // namespace thermkit::app::client
