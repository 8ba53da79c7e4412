// The platform's identifier host: the authority of the absolute HTTPS URIs that name the
// problem types of both services and the engine's record context and profile. A deployment
// constant; every URI built on it must use this one value.
#pragma once

#include <string_view>

namespace tabulon {

inline constexpr std::string_view kIdentifierHost = "id.tabulon.example";

}  // namespace tabulon
