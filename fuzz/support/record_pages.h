// Record pages compared outside their record data: what the list methods read of a page besides
// the records' "domainData" (the continuation, the snapshot members, the collection).
#pragma once

#include <cstddef>

#include "vorn/record_envelope.h"

namespace tabulon::fuzz {

inline bool same_outside_record_data(const vorn::RecordEnvelope& a,
                                     const vorn::RecordEnvelope& b) {
  if (a.records.size() != b.records.size()) return false;
  for (std::size_t i = 0; i < a.records.size(); ++i) {
    const vorn::RecordProjection& x = a.records[i];
    const vorn::RecordProjection& y = b.records[i];
    if (x.record_identifier != y.record_identifier ||
        x.revision_identifier != y.revision_identifier || x.extensions != y.extensions) {
      return false;
    }
  }
  return a.has_context == b.has_context && a.extensions == b.extensions &&
         a.meta.extensions == b.meta.extensions &&
         a.meta.tabulon_identifier == b.meta.tabulon_identifier &&
         a.meta.dataset_identifier == b.meta.dataset_identifier &&
         a.meta.entity_type_identifier == b.meta.entity_type_identifier &&
         a.page_info.has_value() == b.page_info.has_value() &&
         (!a.page_info || (a.page_info->next_cursor == b.page_info->next_cursor &&
                           a.page_info->extensions == b.page_info->extensions));
}

}  // namespace tabulon::fuzz
