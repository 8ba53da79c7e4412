// Pieces of the chunk encoder shared by its files and tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "platform/json_value.h"
#include "vorn/ingestion.h"

namespace tabulon::vorn {

// An integer magnitude that an IEEE 754 double holds exactly.
bool exact_as_double(std::uint64_t magnitude) noexcept;

// `value` sits at `level` (an item at 2): no array or object deeper than
// kMaxChunkContainerLevel, every double finite, every integer exact as a double.
bool check_chunk_values(const JsonValue& value, std::size_t level) noexcept;

// Appends the canonical text of {"items": items}; InvalidChunkItem when a number cannot be
// written canonically.
std::expected<void, IngestionError> append_chunk_canonical_text(std::span<const JsonValue> items,
                                                                std::string& out);

}  // namespace tabulon::vorn
