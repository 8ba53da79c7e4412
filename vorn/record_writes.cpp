/*
 * Builds the HTTP requests for record create, patch and tombstone, and checks the records written
 * in their answers. Each builder first checks that the client's source matches the binding.
 * record_write_request then checks the path and the binding's access profile and produces the URI
 * and Accept. The builder adds its headers in a fixed order: content type, idempotency key, then
 * If-Match. read_created_record and read_written_record check the answer, read its record, and
 * pass it through check_write_result_binding. A created record must also have the expected
 * Location, and a written record must carry the identifier that was asked for.
 */
#include "vorn/record_writes.h"

#include <algorithm>
#include <span>
#include <vector>

#include "platform/try.h"
#include "vorn/uri.h"

namespace tabulon::vorn {

namespace {

using K = ProtocolFailureKind;

std::unexpected<EngineClientError> invalid(std::string_view message) {
  return std::unexpected(EngineClientError::invalid_request(message));
}

std::unexpected<EngineClientError> protocol(std::uint16_t status, K kind,
                                            const std::string& trace_id) {
  return std::unexpected(EngineClientError::protocol(status, kind, trace_id));
}

// Both lists ascending: every name of `names` lies in `set`.
bool all_in(const std::vector<std::string>& names, const std::vector<std::string>& set) {
  // std::includes needs both lists sorted ascending and counts repeats. So {"a"} lies in
  // {"a","b"}, an empty list lies in any set, but {"a","a"} does not lie in {"a"}.
  return std::includes(set.begin(), set.end(), names.begin(), names.end());
}

// A reference is "vorn1_" followed by a canonical UUID, 42 characters in all, for example
// "vorn1_0190c0de-7d4e-7abc-8def-0123456789ab".
bool is_snapshot_reference(const JsonValue& value) {
  constexpr std::string_view kPrefix = "vorn1_";
  if (!value.is_string()) return false;
  const std::string_view text = value.as_string();
  // The length test comes first, so the substring handed to the UUID parser is exactly 36
  // characters.
  return text.size() == kPrefix.size() + 36 && text.starts_with(kPrefix) &&
         parse_canonical_uuid(text.substr(kPrefix.size())).has_value();
}

// The request of a record write: the path (checked), the binding's access profile, the URI,
// the format's Accept, then the headers in order.
std::expected<MutationRequest, EngineClientError> record_write_request(
    const EngineClient& client, std::string_view method, std::string_view path,
    const BindingCore& binding, RecordFormat format) {
  // A path refused here ends the build; nothing later runs.
  TABULON_TRY_ASSIGN(auto segments, check_operation_path(path));
  // The binding's access profile becomes the whole query, and an invalid profile is refused.
  TABULON_TRY_ASSIGN(auto query, check_access_profile_id(std::string_view(binding.access_profile)));
  TABULON_TRY_ASSIGN(auto uri, build_request_uri(client, segments, query));
  MutationRequest request;
  request.method = std::string(method);
  request.uri = std::move(uri);
  request.accept = std::string(record_media_type(format));
  // Headers are left empty. Each builder adds its own in the required order.
  return request;
}

void add_header(MutationRequest& request, std::string_view name, std::string_view value) {
  request.headers.push_back(http::RequestHeader{std::string(name), SecretBytes(value)});
}

// The headers after the content type: the key, then the precondition.
void add_key_and_precondition(MutationRequest& request, const IdempotencyKey& key,
                              std::string_view entity_tag) {
  // The key always comes before If-Match.
  set_idempotency_key_header(request, key.view());
  add_header(request, "if-match", entity_tag);
}

std::string record_path(const BindingCore& binding, const Uuid& record_identifier) {
  // For example, a binding path plus "/" plus the formatted identifier gives the target of a patch
  // or tombstone.
  return binding.record_path + "/" + format_uuid(record_identifier);
}

}  // namespace

std::expected<void, EngineClientError> check_create_binding(const EngineClient& client,
                                                            const VornCreateBinding& binding,
                                                            const RecordCreateRequest& request) {
  // A source mismatch and a recovery made for another binding are both reported as
  // kCreateBindingMismatch.
  if (client.source() != binding.core.source ||
      (request.recovery && request.recovery->binding != binding))
    return invalid(kCreateBindingMismatch);
  // With writable {a,b,c} and required {a}, fields {a,c} passes; {b} fails because a is missing,
  // and {a,d} fails because d is not writable.
  if (!all_in(request.fields, binding.writable_fields) ||
      !all_in(binding.required_fields, request.fields))
    return invalid(kCreateRequestMismatch);
  return {};
}

std::expected<void, EngineClientError> check_patch_binding(const EngineClient& client,
                                                           const VornPatchBinding& binding,
                                                           const RecordPatchRequest& request) {
  if (client.source() != binding.core.source) return invalid(kPatchSourceMismatch);
  // The patch's own checks are compared against the binding's readable, writable and removable
  // field lists.
  if (!check_patch_fields_against_binding(request.checks, binding.readable_fields,
                                          binding.writable_fields, binding.removable_fields))
    return invalid(kPatchRequestMismatch);
  return {};
}

std::expected<void, EngineClientError> check_write_result_binding(const RecordEnvelope& envelope,
                                                                  std::uint16_t status,
                                                                  const std::string& trace_id,
                                                                  const BindingCore& binding) {
  // at(0) throws std::out_of_range if the envelope has no records.
  const JsonObject& extensions = envelope.records.at(0).extensions;
  // The record's only extension must be a valid "snapshot" reference, the three meta identifiers
  // must match the binding, and neither meta nor envelope may carry extensions. A second record
  // extension alone fails the check.
  const bool belongs =
      extensions.size() == 1 && extensions[0].name == "snapshot" &&
      is_snapshot_reference(extensions[0].value) &&
      envelope.meta.tabulon_identifier == binding.tabulon_identifier &&
      envelope.meta.dataset_identifier == binding.dataset_identifier &&
      envelope.meta.entity_type_identifier == binding.entity_identifier &&
      envelope.meta.extensions.empty() && envelope.extensions.empty();
  // Reported as a Body failure at the answer's own status, 201 or 200.
  if (!belongs) return protocol(status, K::Body, trace_id);
  return {};
}

std::expected<MutationRequest, EngineClientError> create_mutation_request(
    const EngineClient& client, const VornCreateBinding& binding,
    const RecordCreateRequest& request, const IdempotencyKey& key, RecordFormat format) {
  // Binding checks come first, so a wrong binding is reported before a key or format mismatch.
  TABULON_TRY(check_create_binding(client, binding, request));
  // A recovered create must be retried with the same key and format it was first sent with.
  if (request.recovery && (request.recovery->key != key || request.recovery->format != format))
    return invalid(kRecoveredCreateMismatch);
  TABULON_TRY_ASSIGN(
      auto mutation,
      record_write_request(client, "POST", binding.core.record_path, binding.core, format));
  // A create has no If-Match, only the content type followed by the key.
  add_header(mutation, "content-type", "application/json");
  set_idempotency_key_header(mutation, key.view());
  mutation.body = request.body;
  return mutation;
}

std::expected<MutationRequest, EngineClientError> patch_mutation_request(
    const EngineClient& client, const VornPatchBinding& binding, const Uuid& record_identifier,
    const RecordPatchRequest& request, std::string_view entity_tag, const IdempotencyKey& key,
    RecordFormat format) {
  TABULON_TRY(check_patch_binding(client, binding, request));
  const std::string path = record_path(binding.core, record_identifier);
  TABULON_TRY_ASSIGN(auto mutation,
                     record_write_request(client, "PATCH", path, binding.core, format));
  // Patches are sent as JSON Patch, with the key and then the precondition.
  add_header(mutation, "content-type", "application/json-patch+json");
  add_key_and_precondition(mutation, key, entity_tag);
  mutation.body = request.body;
  return mutation;
}

std::expected<MutationRequest, EngineClientError> tombstone_mutation_request(
    const EngineClient& client, const VornTombstoneBinding& binding,
    const Uuid& record_identifier, std::string_view entity_tag, const IdempotencyKey& key,
    RecordFormat format) {
  // A tombstone is checked only against the source, and it carries no body and no content type.
  if (client.source() != binding.core.source) return invalid(kTombstoneSourceMismatch);
  const std::string path = record_path(binding.core, record_identifier);
  TABULON_TRY_ASSIGN(auto mutation,
                     record_write_request(client, "DELETE", path, binding.core, format));
  add_key_and_precondition(mutation, key, entity_tag);
  return mutation;
}

std::expected<RecordResult, EngineClientError> read_created_record(http::HttpResponse& response,
                                                                   const EngineClient& client,
                                                                   const BindingCore& binding,
                                                                   RecordFormat format) {
  // Computed once and used for the response check, the record read and the expected Location.
  const std::string base_path = record_base_path(client);
  // A create expects status 201 and the format's media type.
  const WriteExpectation expect{201, record_media_type(format), true, base_path};
  auto checked = check_mutation_response(response, client, expect);
  if (!checked) return std::unexpected(std::move(checked.error()));
  auto record = read_record_response(std::move(*checked), format, base_path);
  if (!record) return std::unexpected(std::move(record.error()));
  // The write checks run only after the record has been read successfully.
  TABULON_TRY(check_created_record(*record, binding, base_path));
  return std::move(*record);
}

std::expected<void, EngineClientError> check_created_record(const RecordResult& record,
                                                            const BindingCore& binding,
                                                            std::string_view base_path) {
  TABULON_TRY(check_write_result_binding(record.envelope, 201, record.trace_id, binding));
  // The expected Location is the base path plus the binding's record path plus "/" plus the
  // returned identifier.
  const std::string expected_location = std::string(base_path) + binding.record_path + "/" +
                                        record.envelope.records[0].record_identifier;
  // A missing or different Location fails as a Location error at 201.
  if (record.location != expected_location) return protocol(201, K::Location, record.trace_id);
  return {};
}

std::expected<RecordResult, EngineClientError> read_written_record(
    http::HttpResponse& response, const EngineClient& client, const BindingCore& binding,
    RecordFormat format, std::string_view record_identifier) {
  const std::string base_path = record_base_path(client);
  // A patch or tombstone expects status 200.
  const WriteExpectation expect{200, record_media_type(format), false, base_path};
  TABULON_TRY_ASSIGN(auto checked, check_mutation_response(response, client, expect));
  TABULON_TRY_ASSIGN(auto record, read_record_response(std::move(checked), format, base_path));
  TABULON_TRY(check_write_result_binding(record.envelope, 200, record.trace_id, binding));
  // Unlike a create, the record must carry the identifier that was written.
  if (record.envelope.records[0].record_identifier != record_identifier)
    return protocol(200, K::Body, record.trace_id);
  return record;
}

}  // namespace tabulon::vorn
