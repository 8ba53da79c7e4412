// The property every table-driven document reader keeps, for the casework fuzz targets: the
// one-pass read of an answer's text against the strict JSON read followed by the reader of the
// same rules. Where the strict read accepts the text, both must accept or refuse it alike and
// give the same written value; where it refuses, the one-pass read may accept only a text whose
// one fault for the strict read is a repeated name (which a value taken whole keeps the later
// of). What a shape accepts must survive its own writer: the written JSON value, read again, is
// written to the same value.
#pragma once

#include <optional>
#include <string_view>

#include "fuzz/support/fuzz_support.h"
#include "platform/document_rules.h"
#include "platform/json_document.h"

namespace tabulon::fuzz {

template <class K>
void check_shape(std::string_view text) {
  const auto direct = read_text_as<K>(text, "direct");
  const auto tree = read_json_document(text);
  if (!tree) {
    check(!direct || tree.error() == JsonDocumentError::DuplicateMember,
          "the one-pass read accepts a text the strict reader refuses");
    return;
  }
  const auto plain = read_value_as<K>(*tree, "plain");
  check(direct.has_value() == plain.has_value(),
        "the one-pass read and the strict read decide differently");
  if (!plain) return;
  const std::optional<JsonValue> written = value_json<K>(*plain);
  const std::optional<JsonValue> written_direct = value_json<K>(*direct);
  check(written.has_value() == written_direct.has_value() &&
            (!written || same_json(*written, *written_direct)),
        "the one-pass read gives another document");
  if (!written) return;  // a date-time an offset moved outside the writable years
  const auto second = read_value_as<K>(*written, "again");
  check(second.has_value(), "a written document is not read again");
  const std::optional<JsonValue> again = value_json<K>(*second);
  check(again.has_value() && same_json(*written, *again),
        "a document read back is written differently");
}

}  // namespace tabulon::fuzz
