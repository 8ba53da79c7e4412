// A JSON Schema validator for draft 2020-12 on our JsonValue.
//
// `compile` reads a schema with the dialect fixed to 2020-12 (whatever its "$schema" names),
// checks it against the bundled 2020-12 meta-schemas, resolves every "$ref" and "$dynamicRef"
// inside the document (or to the bundled meta-schemas) and refuses what it cannot compile:
// it never reads a file or the network, so a reference to any other document fails the
// compile. `validate` checks a value against a compiled schema and reports the first failure.
//
// Patterns ("pattern", "patternProperties", format "regex") are ECMAScript regular
// expressions run on PCRE2 with match and depth limits: a match that hits a limit is a
// validation failure, never a hang. Numbers compare exactly: integers keep all their 64 bits,
// and a double counts as the decimal number its shortest text writes ("0.1" is one tenth).
// Nesting of schemas and of evaluation is bounded.
//
// A compiled Schema is immutable; any number of threads may validate against it at once.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "platform/json_value.h"

namespace tabulon::jsonschema {

struct CompileOptions {
  // Assert the formats this validator knows: date-time, date, time, uuid, email, uri, ipv4,
  // ipv6, hostname and regex. Other formats, and every format when false, are annotations.
  bool assert_formats = false;
};

struct CompileError {
  std::string message;
};

struct ValidationFailure {
  std::string message;
  std::string instance_location;  // RFC 6901 JSON Pointer into the value; "" for the root
  std::string keyword_location;   // where the failing keyword stands in the schema
};

class Schema;

std::expected<std::shared_ptr<const Schema>, CompileError> compile(
    const JsonValue& schema, const CompileOptions& options = {});

std::expected<void, ValidationFailure> validate(const Schema& schema, const JsonValue& instance);

}  // namespace tabulon::jsonschema
