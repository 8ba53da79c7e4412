// The batch request that the batch answer targets read answers against: a fixed binding
// (creates and patches, up to seven items, "email", "name" and "status" readable) and the
// operations spelled by the input's flags byte (bits 0-2: the item count; bits 3-7: the items'
// operations, a set bit a patch).
#pragma once

#include <cstdint>

#include "platform/secret.h"
#include "vorn/batch.h"

namespace tabulon::fuzz {

inline const vorn::VornBatchBinding& answer_batch_binding() {
  static const vorn::VornBatchBinding binding = [] {
    vorn::VornBatchBinding made;
    made.core.source = "http://127.0.0.1/";
    made.core.record_path = "/v1/records/person";
    made.allow_create = made.allow_patch = true;
    made.maximum_items = 7;
    made.maximum_body_bytes = 1 << 20;
    made.readable_fields = {"email", "name", "status"};
    return made;
  }();
  return binding;
}

inline vorn::BatchRequest answer_batch_request(std::uint8_t flags) {
  vorn::BatchRequest request{SecretBytes(), {}, answer_batch_binding()};
  for (unsigned i = 0; i < (flags & 7u); ++i)
    request.operations.push_back((flags >> (3 + i % 5)) & 1u ? vorn::BatchOperation::Patch
                                                             : vorn::BatchOperation::Create);
  return request;
}

}  // namespace tabulon::fuzz
