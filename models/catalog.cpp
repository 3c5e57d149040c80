/*
 * Answers lookups in the PPD tables of catalog_data.inc, which is included inside an unnamed
 * namespace so that the tables stay private to this code. Models and FindModel lead to a model,
 * whose own methods then search its options and media. Each search scans from the front for an
 * exact, case-sensitive match.
 */
#include "catalog.h"

#include <algorithm>

namespace thermkit::catalog {

namespace {
#include "catalog_data.inc"
} // namespace

const Choice *Option::Find(std::string_view wanted) const {
    const auto it = std::find_if(choices.begin(), choices.end(),
                                 [&](const Choice &c) { return c.keyword == wanted; });
    // Points into the table itself, so the caller frees nothing.
    return it == choices.end() ? nullptr : &*it;
}

const Option *PpdModel::FindOption(std::string_view keyword) const {
    const auto it = std::find_if(options.begin(), options.end(),
                                 [&](const Option &o) { return o.keyword == keyword; });
    return it == options.end() ? nullptr : &*it;
}

const MediaSize *PpdModel::FindMedia(std::string_view name) const {
    const auto it = std::find_if(media.begin(), media.end(),
                                 [&](const MediaSize &m) { return m.name == name; });
    return it == media.end() ? nullptr : &*it;
}

std::span<const PpdModel> Models() { return kModels; }

const PpdModel *FindModel(std::string_view file) {
    const auto it = std::find_if(std::begin(kModels), std::end(kModels),
                                 [&](const PpdModel &m) { return m.file == file; });
    return it == std::end(kModels) ? nullptr : &*it;
}

} // namespace thermkit::catalog
