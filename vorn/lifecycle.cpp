#include "vorn/lifecycle.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "platform/try.h"
#include "vorn/lifecycle_values.h"
#include "vorn/read_query.h"
#include "vorn/strict_json.h"
#include "vorn/uri.h"

namespace tabulon::vorn {

namespace {

using namespace lifecycle_kinds;
using Op = LifecycleOperation;

constexpr std::size_t kMaxHrefBytes = 2048;
constexpr std::size_t kMaxSnapshotBytes = 4096;
constexpr std::string_view kSnapshotPrefix = "vorn1_";

// Digits only, no sign, no leading zero, 1 to 2^63 - 1.
std::optional<std::uint64_t> positive_revision(std::string_view text) {
  if (text.empty() || text.size() > 19 || text[0] == '0') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::nullopt;
  return value;
}

std::unexpected<LifecycleRefusal> refused() { return std::unexpected(LifecycleRefusal{}); }

std::optional<ExecutedApplication> parse_executed_application(const JsonValue& value) {
  if (!check_known_members(value, {"applicationId", "proposalVersion", "effectDigest", "appliedAt"},
                           {}))
    return std::nullopt;
  ExecutedApplication application;
  const JsonValue& id = *value.find("applicationId");
  if (!uuid_value(id)) return std::nullopt;
  application.application_id = id.as_string();
  auto version = proposal_version(*value.find("proposalVersion"));
  if (!version) return std::nullopt;
  application.proposal_version = *version;
  auto effect = digest(*value.find("effectDigest"));
  if (!effect) return std::nullopt;
  application.effect_digest = std::move(*effect);
  auto applied_at = timestamp(*value.find("appliedAt"), false);
  if (!applied_at) return std::nullopt;
  application.applied_at = std::move(*applied_at);
  return application;
}

std::optional<LifecycleExecutionRequest> parse_execution_request(const JsonValue& value) {
  if (!check_known_members(value, {"vornState", "proposalVersion", "effectDigest", "application"},
                           {"proposal"}))
    return std::nullopt;
  LifecycleExecutionRequest request;
  auto state = lifecycle_state(*value.find("vornState"));
  if (!state) return std::nullopt;
  request.vorn_state = *state;
  if (const JsonValue& version = *value.find("proposalVersion"); !version.is_null()) {
    request.proposal_version = proposal_version(version);
    if (!request.proposal_version) return std::nullopt;
  }
  if (const JsonValue& effect = *value.find("effectDigest"); !effect.is_null()) {
    request.effect_digest = digest(effect);
    if (!request.effect_digest) return std::nullopt;
  }
  if (const JsonValue* proposal = value.find("proposal"); proposal && !proposal->is_null()) {
    request.proposal = parse_proposal(*proposal);
    if (!request.proposal) return std::nullopt;
  }
  if (const JsonValue& application = *value.find("application"); !application.is_null()) {
    request.application = parse_executed_application(application);
    if (!request.application) return std::nullopt;
  }
  return request;
}

}  // namespace

const LifecycleRoute* single_lifecycle_route(const VornLifecycleAuthority& authority,
                                             LifecycleOperation operation) {
  const LifecycleRoute* found = nullptr;
  for (const LifecycleRoute& route : authority.routes) {
    if (route.operation != operation) continue;
    if (found != nullptr) return nullptr;
    found = &route;
  }
  return found;
}

std::optional<std::string> expand_record_id_template(std::string_view path_template,
                                                     std::string_view record_identifier,
                                                     std::string_view access_profile) {
  constexpr std::string_view kPlaceholder = "{record_id}";
  std::string href;
  for (std::size_t at = 0;;) {
    const std::size_t next = path_template.find(kPlaceholder, at);
    href.append(path_template.substr(at, next - at));
    if (next == std::string_view::npos) break;
    href.append(record_identifier);
    at = next + kPlaceholder.size();
  }
  const QueryPair profile{"accessProfile", std::string(access_profile)};
  href.append("?").append(percent_encode_query_value({&profile, 1}));
  if (href.size() > kMaxHrefBytes) return std::nullopt;
  return href;
}

std::expected<std::vector<VornLifecycleAction>, LifecycleBindingError> derive_lifecycle_actions(
    std::string_view client_source, const VornLifecycleAuthority& authority,
    const RecordEnvelope& record) {
  const auto not_bound = [] { return std::unexpected(LifecycleBindingError::NotBound); };
  if (authority.source != client_source)
    return std::unexpected(LifecycleBindingError::AuthorityMismatch);
  if (record.is_list() || record.records.size() != 1) return not_bound();
  const RecordProjection& projection = record.records.front();
  auto section = decode_request_history(projection);
  if (!section || !*section) return not_bound();
  const RecordLifecycle& lifecycle = **section;
  const auto revision = positive_revision(projection.revision_identifier);
  if (!revision) return not_bound();
  const RecordMeta& meta = record.meta;
  if (!is_opaque_reference(meta.tabulon_identifier) ||
      !is_opaque_reference(meta.dataset_identifier) ||
      !is_opaque_reference(meta.entity_type_identifier) ||
      !parse_canonical_uuid(projection.record_identifier))
    return not_bound();
  if (authority.tabulon_identifier != meta.tabulon_identifier ||
      authority.dataset_identifier != meta.dataset_identifier ||
      authority.entity_identifier != meta.entity_type_identifier)
    return not_bound();

  std::vector<VornLifecycleAction> actions;
  actions.reserve(lifecycle.actions.size());
  for (const LifecycleActionLink& link : lifecycle.actions) {
    VornLifecycleAction action;
    if (link.proposal_version) {
      if (*link.proposal_version != lifecycle.proposal_version ||
          link.effect_digest != lifecycle.effect_digest)
        return not_bound();
      action.proposal_version = *link.proposal_version;
      action.effect_digest = link.effect_digest;
    } else {
      action.proposal_version = lifecycle.proposal_version;
      action.effect_digest = lifecycle.effect_digest;
    }
    const LifecycleRoute* route = single_lifecycle_route(authority, link.operation);
    if (route == nullptr) return not_bound();
    const auto expected_href = expand_record_id_template(route->path, projection.record_identifier,
                                                         authority.access_profile);
    if (!expected_href || *expected_href != link.href) return not_bound();
    switch (link.operation) {
      case Op::SubmitRequest:
      case Op::CancelRequest:
        break;
      case Op::ReviseRequest:
        if (!link.rebase) return not_bound();
        action.rebase = link.rebase;
        break;
      case Op::ApplyRequest:
        if (!link.proposal_version || !link.effect_digest) return not_bound();
        break;
    }
    action.href = link.href;
    action.if_match = link.if_match;
    action.tabulon_revision = authority.revision;
    action.source = authority.source;
    action.record_identifier = projection.record_identifier;
    action.expected_revision = *revision + 1;
    action.operation = link.operation;
    actions.push_back(std::move(action));
  }
  return actions;
}

std::optional<JsonValue> build_decision_body(const VornLifecycleAction& action) {
  JsonObject members;
  const bool apply = action.operation == Op::ApplyRequest;
  if (action.reason && (!apply || !is_bounded_reason(*action.reason))) return std::nullopt;
  if (action.rebase.has_value() != (action.operation == Op::ReviseRequest)) return std::nullopt;
  if (action.rebase) members.push_back({"rebase", JsonValue::boolean(*action.rebase)});
  if (apply) {
    if (!action.effect_digest || action.proposal_version == 0) return std::nullopt;
    members.push_back({"effectDigest", JsonValue::string(*action.effect_digest)});
    members.push_back({"proposalVersion", JsonValue::uint(action.proposal_version)});
    if (action.reason) members.push_back({"reason", JsonValue::string(*action.reason)});
  }
  return JsonValue::object_from_sorted(std::move(members));
}

std::optional<SecretBytes> serialize_decision_body(const VornLifecycleAction& action) {
  auto body = build_decision_body(action);
  if (!body) return std::nullopt;
  SecretBytes text;
  if (!append_mutation_json(*body, text)) return std::nullopt;
  return text;
}

std::optional<VornLifecycleAction> with_reason(const VornLifecycleAction& action,
                                               std::string_view reason) {
  if (action.operation != Op::ApplyRequest || !is_bounded_reason(reason)) return std::nullopt;
  VornLifecycleAction copy = action;
  copy.reason = std::string(reason);
  return copy;
}

std::expected<LifecycleExecution, LifecycleRefusal> parse_lifecycle_execution_response(
    const JsonValue& value) {
  if (!check_known_members(value, {"id", "revision", "snapshot", "request"}, {"actorReference"}))
    return refused();
  LifecycleExecution answer;
  const JsonValue& id = *value.find("id");
  if (!uuid_value(id)) return refused();
  answer.id = id.as_string();
  const JsonValue& revision = *value.find("revision");
  if (!revision.is_uint() || revision.as_uint() == 0) return refused();
  answer.revision = revision.as_uint();
  const JsonValue& snapshot = *value.find("snapshot");
  if (!snapshot.is_string() || snapshot.as_string().empty() ||
      snapshot.as_string().size() > kMaxSnapshotBytes ||
      contains_control_character(snapshot.as_string()))
    return refused();
  answer.snapshot = snapshot.as_string();
  auto request = parse_execution_request(*value.find("request"));
  if (!request) return refused();
  answer.request = std::move(*request);
  if (const JsonValue* actor = value.find("actorReference")) {
    answer.actor_reference = opaque_reference(*actor);
    if (!answer.actor_reference) return refused();
  }
  return answer;
}

bool check_lifecycle_outcome(const VornLifecycleAction& action, const LifecycleExecution& answer) {
  if (answer.id != action.record_identifier || answer.revision != action.expected_revision)
    return false;
  const std::string_view snapshot = answer.snapshot;
  if (!snapshot.starts_with(kSnapshotPrefix) ||
      !parse_canonical_uuid(snapshot.substr(kSnapshotPrefix.size())))
    return false;
  const LifecycleExecutionRequest& request = answer.request;
  const auto same_version = [&] { return request.proposal_version == action.proposal_version; };
  const auto same_digest = [&] { return request.effect_digest == action.effect_digest; };
  bool state_fits = false;
  switch (action.operation) {
    case Op::SubmitRequest:
      state_fits = request.vorn_state == LifecycleState::Submitted && same_version() &&
                   request.effect_digest.has_value();
      break;
    case Op::ReviseRequest:
      state_fits = request.vorn_state == LifecycleState::Draft &&
                   action.proposal_version < std::numeric_limits<std::uint32_t>::max() &&
                   request.proposal_version == action.proposal_version + 1 &&
                   !request.effect_digest.has_value();
      break;
    case Op::CancelRequest:
      state_fits =
          request.vorn_state == LifecycleState::Cancelled && same_version() && same_digest();
      break;
    case Op::ApplyRequest:
      state_fits = request.vorn_state == LifecycleState::Applied && same_version() && same_digest();
      break;
  }
  if (!state_fits) return false;
  if (action.operation != Op::ApplyRequest) return !request.application.has_value();
  return request.application.has_value() &&
         request.application->proposal_version == action.proposal_version &&
         action.effect_digest.has_value() &&
         request.application->effect_digest == *action.effect_digest;
}

std::expected<MutationRequest, EngineClientError> lifecycle_mutation_request(
    const EngineClient& client, const VornLifecycleAction& action,
    const IdempotencyKey& idempotency_key) {
  if (client.source() != action.source)
    return std::unexpected(EngineClientError::invalid_request(kLifecycleActionOtherSource));
  TABULON_TRY_ASSIGN(auto uri, check_lifecycle_href(client, action.href));
  auto body = serialize_decision_body(action);
  if (!body) return std::unexpected(EngineClientError::invalid_request(kLifecycleActionBodyInvalid));
  MutationRequest request{"POST", std::move(uri), "application/json", {}, std::move(*body), false};
  request.headers.push_back(http::RequestHeader{"content-type", SecretBytes("application/json")});
  set_idempotency_key_header(request, idempotency_key.view());
  request.headers.push_back(http::RequestHeader{"if-match", SecretBytes(action.if_match)});
  return request;
}

std::expected<LifecycleAnswer, EngineClientError> read_lifecycle_response(
    http::HttpResponse& response, const EngineClient& client, const VornLifecycleAction& action) {
  TABULON_TRY_ASSIGN(auto checked, check_json_mutation_response(response, client, 200));
  const auto body_failure = [&] {
    return std::unexpected(
        EngineClientError::protocol(checked.status, ProtocolFailureKind::Body, checked.trace_id));
  };
  auto value = parse_strict_json(checked.body.view());
  if (!value) return body_failure();
  auto execution = parse_lifecycle_execution_response(*value);
  if (!execution || !check_lifecycle_outcome(action, *execution)) return body_failure();
  return LifecycleAnswer{std::move(*execution), checked.status, std::move(checked.trace_id)};
}

}  // namespace tabulon::vorn
