// Test-only (unit tests and the fuzz target of the engine's answer heads): the binding core of
// the person records that the write tests create, patch and tombstone.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "vorn/bindings.h"

namespace tabulon::vorn::testing_writes {

// "records.person.create" of the "people" dataset of tabulon "records", under profile
// "clerk", for the engine at `source`.
inline BindingCore person_binding_core(std::string source) {
  return BindingCore{.source = std::move(source),
                     .tabulon_identifier = "records",
                     .dataset_identifier = "people",
                     .revision = "sha256:00",
                     .operation_identifier = "records.person.create",
                     .access_profile = "clerk",
                     .entity_identifier = "person",
                     .record_path = "/v1/records/person",
                     .request_schema = std::nullopt};
}

}  // namespace tabulon::vorn::testing_writes
