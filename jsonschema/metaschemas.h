// The 2020-12 meta-schemas, bundled as data: the dialect's root meta-schema first, then the
// vocabulary meta-schemas it refers to. Generated from jsonschema/metaschemas/*.json.
#pragma once

#include <cstddef>
#include <string_view>

namespace tabulon::jsonschema::detail {

extern const std::string_view kMetaSchemaTexts[];
extern const std::size_t kMetaSchemaCount;

}  // namespace tabulon::jsonschema::detail
