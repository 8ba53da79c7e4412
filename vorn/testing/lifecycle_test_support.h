// Test fixtures of the lifecycle tables: one authority binding the four routes of the entity
// "case" in dataset "main" of tabulon "records", and the hrefs it expands for one record.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "vorn/bindings.h"

namespace tabulon::vorn::lifecycle_testing {

inline constexpr std::string_view kSource = "http://127.0.0.1:8080/engine/";
inline constexpr std::string_view kRecordId = "0190c0de-7d4e-7abc-8def-0123456789ab";
inline const std::string kDigest = "sha256:" + std::string(64, 'a');

inline std::string route(std::string_view step) {
  return "/v1/records/case/{record_id}/actions/" + std::string(step);
}

inline VornLifecycleAuthority authority(std::string profile = "clerk",
                                        std::string revision = "rev-1",
                                        std::string source = std::string(kSource)) {
  auto made = resolve_lifecycle_route("records", "main", std::move(revision), "case",
                                      std::move(profile), std::move(source),
                                      {{route("submit"), LifecycleOperation::SubmitRequest},
                                       {route("revise"), LifecycleOperation::ReviseRequest},
                                       {route("cancel"), LifecycleOperation::CancelRequest},
                                       {route("apply"), LifecycleOperation::ApplyRequest}});
  if (!made) std::abort();
  return std::move(*made);
}

// The route of `step` expanded for kRecordId under `profile` (written as given).
inline std::string href(std::string_view step, std::string_view profile = "clerk") {
  return "/v1/records/case/" + std::string(kRecordId) + "/actions/" + std::string(step) +
         "?accessProfile=" + std::string(profile);
}

}  // namespace tabulon::vorn::lifecycle_testing
