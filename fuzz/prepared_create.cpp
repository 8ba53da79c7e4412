// The prepared create document as a caller hands it back: the wiping strict reader, the create
// document's form, prepared_create_from_bytes, and recovery (recover_create_document,
// build_recovered_create) against the binding the document itself names, under the fuzz
// client's source (so that recovery gets past its first checks). Input: the document bytes.
//
// Properties: from_bytes agrees with the form reader and keeps the bytes; recovery refuses only
// as an invalid request, and a recovered create is exactly the kept body, key, format and
// binding; prepared again from the recovered create, the document recovers to the same create
// and prepares to the same bytes.

#include <cstddef>
#include <cstdint>

#include <optional>
#include <string>
#include <vector>

#include "fuzz/support/engine_client.h"
#include "fuzz/support/fuzz_support.h"
#include "vorn/prepared_create.h"
#include "vorn/prepared_documents.h"
#include "vorn/strict_json.h"

using namespace tabulon;
using namespace tabulon::vorn;

namespace {

std::optional<std::string> text_member(const JsonValue& record, std::string_view name) {
  const JsonValue* v = record.find(name);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string();
}

std::optional<std::vector<std::string>> texts_member(const JsonValue& record,
                                                     std::string_view name) {
  const JsonValue* v = record.find(name);
  if (v == nullptr || !v->is_array()) return std::nullopt;
  std::vector<std::string> texts;
  for (const JsonValue& item : v->as_array()) {
    if (!item.is_string()) return std::nullopt;
    texts.push_back(item.as_string());
  }
  return texts;
}

// The binding a document's binding record names, under the fuzz client's source, when the
// record is one that build_create_binding_record writes.
std::optional<VornCreateBinding> binding_of(const JsonValue& record) {
  if (!record.is_object()) return std::nullopt;
  VornCreateBinding binding;
  BindingCore& core = binding.core;
  core.source = fuzz::engine_client().source();
  const auto set = [&](std::string& out, std::string_view name) {
    auto text = text_member(record, name);
    if (text) out = std::move(*text);
    return text.has_value();
  };
  auto writable = texts_member(record, "writable");
  auto required = texts_member(record, "required");
  const JsonValue* schema = record.find("schema");
  if (!set(core.tabulon_identifier, "tabulon") || !set(core.dataset_identifier, "dataset") ||
      !set(core.revision, "revision") || !set(core.operation_identifier, "operation") ||
      !set(core.access_profile, "profile") || !set(core.entity_identifier, "entity") ||
      !set(core.record_path, "path") || !writable || !required || schema == nullptr) {
    return std::nullopt;
  }
  if (!schema->is_null()) core.request_schema = *schema;
  binding.writable_fields = std::move(*writable);
  binding.required_fields = std::move(*required);
  if (!(build_create_binding_record(binding) == record)) return std::nullopt;
  return binding;
}

const EngineClientError& invalid() {
  static const EngineClientError error =
      EngineClientError::invalid_request(kPreparedOperationInvalid);
  return error;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto document = read_prepared_document(text);
  // The wiping reader reads exactly what the engine's strict reader reads, to the same tree.
  const auto plain = parse_strict_json(text);
  fuzz::check(document.has_value() == plain.has_value(),
              "the prepared-document reader and the strict reader disagree");
  if (!document) return 0;
  fuzz::check(document->get() == *plain, "the prepared-document reader built another tree");

  const auto members = read_create_evidence(document->get());
  const auto kept = prepared_create_from_bytes(text);
  fuzz::check(kept.has_value() == members.has_value(),
              "from_bytes and the create document's form disagree");
  if (!members) {
    fuzz::check(kept.error() == invalid(), "a refused document with another failure");
    return 0;
  }
  fuzz::check(kept->view() == text, "from_bytes kept other bytes than it was given");
  fuzz::check(members->source != nullptr && members->binding != nullptr &&
                  members->body != nullptr && members->idempotency_key != nullptr,
              "a create document read with a member missing");

  const auto binding = binding_of(*members->binding);
  if (!binding) return 0;
  const EngineClient& client = fuzz::engine_client();
  auto recovered = recover_create_document(client, *binding, text);
  if (!recovered) {
    fuzz::check(recovered.error().kind() == EngineClientError::Kind::InvalidRequest,
                "a recovery refused otherwise than as an invalid request");
    return 0;
  }
  fuzz::check(*members->source == client.source() && members->version == 1,
              "a document of another version or source recovered");
  fuzz::check(recovered->body.view() == *members->body && recovered->recovery &&
                  recovered->recovery->binding == *binding &&
                  recovered->recovery->key.view() == *members->idempotency_key &&
                  recovered->recovery->format == members->format,
              "a recovered create other than the kept one");

  // Prepared again, the create recovers to itself and prepares to the same bytes.
  const IdempotencyKey key = recovered->recovery->key;
  const auto prepared =
      prepare_create_document(client, *binding, *recovered, key, members->format);
  fuzz::check(prepared.has_value(), "a recovered create that cannot be prepared again");
  auto again = recover_create_document(client, *binding, prepared->view());
  fuzz::check(again && again->body.view() == recovered->body.view() && again->recovery &&
                  again->recovery->binding == *binding && again->recovery->key == key &&
                  again->recovery->format == members->format,
              "a prepared document that does not recover to its create");
  const auto twice = prepare_create_document(client, *binding, *again, key, members->format);
  fuzz::check(twice && twice->view() == prepared->view(),
              "a create prepared twice to different bytes");

  // A recovery filled again replaces the earlier one.
  build_recovered_create(*again, *binding, key, members->format == RecordFormat::Json
                                                    ? RecordFormat::JsonLd
                                                    : RecordFormat::Json);
  fuzz::check(again->recovery && again->recovery->format != members->format &&
                  again->recovery->key == key,
              "a recovery filled again keeps the earlier one");
  return 0;
}
