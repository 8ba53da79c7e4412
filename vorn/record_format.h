// The two representations of a Tabulon Record: plain JSON and JSON-LD.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tabulon::vorn {

enum class RecordFormat : std::uint8_t { Json, JsonLd };

inline constexpr std::string_view kJsonMediaType = "application/json";
inline constexpr std::string_view kJsonLdMediaType = "application/ld+json";

// "json" or "json-ld".
constexpr std::string_view record_format_text(RecordFormat format) noexcept {
  return format == RecordFormat::Json ? "json" : "json-ld";
}

// The media type a read of this representation asks for and must get back.
constexpr std::string_view record_media_type(RecordFormat format) noexcept {
  return format == RecordFormat::Json ? kJsonMediaType : kJsonLdMediaType;
}

// Exactly "json" or "json-ld", byte for byte.
constexpr std::optional<RecordFormat> parse_record_format(std::string_view text) noexcept {
  if (text == "json") return RecordFormat::Json;
  if (text == "json-ld") return RecordFormat::JsonLd;
  return std::nullopt;
}

}  // namespace tabulon::vorn
