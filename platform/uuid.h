// UUIDs in the textual forms services and callers write them, and the one form we write.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tabulon {

using Uuid = std::array<std::uint8_t, 16>;

// Reads 32 hexadecimal digits, the hyphenated 36-character form, the hyphenated form in
// braces, or "urn:uuid:" followed by the hyphenated form; digits of either letter case.
std::optional<Uuid> parse_uuid(std::string_view text) noexcept;

// Only the 36-character lowercase hyphenated form.
std::optional<Uuid> parse_canonical_uuid(std::string_view text) noexcept;

// The 36-character lowercase hyphenated form.
std::string format_uuid(const Uuid& uuid);
// The same 36 characters in a fixed buffer.
std::array<char, 36> uuid_text(const Uuid& uuid) noexcept;

}  // namespace tabulon
