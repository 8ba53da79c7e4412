// Record lifecycle actions: the actions a record offers, checked against the lifecycle
// authority selected from the contract and bound to the record revision they were offered on;
// the decision body each one posts; the execution of one action and the check that the
// engine's answer is the outcome that very action produces.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json_value.h"
#include "platform/secret.h"
#include "platform/try.h"
#include "vorn/bindings.h"
#include "vorn/mutation.h"
#include "vorn/mutation_values.h"
#include "vorn/record_envelope.h"
#include "vorn/request_history.h"

namespace tabulon::vorn {

// One action offered by a record, bound to its authority and record revision.
struct VornLifecycleAction {
  std::string href;      // the offered href, equal to the authority's route for this record
  std::string if_match;  // sent as If-Match, exactly as offered
  std::string tabulon_revision;
  std::string source;  // the base URL text of the client the authority was selected through
  std::string record_identifier;
  std::optional<std::string> effect_digest;
  std::optional<bool> rebase;         // revise only
  std::optional<std::string> reason;  // apply only, once a reason is given
  std::uint64_t expected_revision = 0;  // the record revision plus 1
  std::uint32_t proposal_version = 0;
  LifecycleOperation operation{};
  friend bool operator==(const VornLifecycleAction&, const VornLifecycleAction&) = default;
};

// Why a record's actions cannot be derived under an authority.
enum class LifecycleBindingError : std::uint8_t {
  AuthorityMismatch,  // the authority was selected through another client
  NotBound,           // the record does not fit the authority, or an action is not bound
};

// The authority's one route for the operation; none when it holds none or more than one.
const LifecycleRoute* single_lifecycle_route(const VornLifecycleAuthority& authority,
                                             LifecycleOperation operation);

// The template with every "{record_id}" replaced by the identifier, then "?accessProfile="
// and the profile percent-encoded byte by byte (unreserved bytes kept, upper-case hex
// otherwise); none beyond 2048 bytes.
std::optional<std::string> expand_record_id_template(std::string_view path_template,
                                                     std::string_view record_identifier,
                                                     std::string_view access_profile);

// The actions of a record (single-shape envelope) under the authority, in the record's order.
std::expected<std::vector<VornLifecycleAction>, LifecycleBindingError> derive_lifecycle_actions(
    std::string_view client_source, const VornLifecycleAuthority& authority,
    const RecordEnvelope& record);

// The decision body: {} for submit and cancel, {"rebase"} for revise, {"effectDigest",
// "proposalVersion"[, "reason"]} for apply. None when the action cannot carry one (an apply
// without digest or version, a reason with NUL or beyond 4096 code points, a reason or rebase
// on an operation that takes none).
std::optional<JsonValue> build_decision_body(const VornLifecycleAction& action);
// Its compact text (members in ascending byte order).
std::optional<SecretBytes> serialize_decision_body(const VornLifecycleAction& action);

inline constexpr std::string_view kApplicationReasonInvalid =
    "Base Tabulon Engine application reason requires no NUL and at most 4096 Unicode characters";

// A copy of an apply action carrying the reason; none for a reason with NUL or beyond 4096
// code points, or for any other operation.
std::optional<VornLifecycleAction> with_reason(const VornLifecycleAction& action,
                                               std::string_view reason);

// ---- the answer of an executed action

struct ExecutedApplication {
  std::string application_id;  // canonical UUID text
  std::uint32_t proposal_version = 0;
  std::string effect_digest;
  std::string applied_at;
};

struct LifecycleExecutionRequest {
  LifecycleState vorn_state{};
  std::optional<std::uint32_t> proposal_version;
  std::optional<std::string> effect_digest;
  std::optional<ExecutedApplication> application;
  std::optional<ProposalReview> proposal;
};

struct LifecycleExecution {
  std::string id;  // canonical UUID text
  std::uint64_t revision = 0;
  std::string snapshot;
  LifecycleExecutionRequest request;
  std::optional<std::string> actor_reference;
};

std::expected<LifecycleExecution, LifecycleRefusal> parse_lifecycle_execution_response(
    const JsonValue& value);

// True when the answer is the outcome the action produces: its record and next revision, a
// "vorn1_" snapshot of a canonical UUID, and the state, proposal version, digest and
// application the operation implies.
bool check_lifecycle_outcome(const VornLifecycleAction& action, const LifecycleExecution& answer);

// ---- the executor

struct LifecycleAnswer {
  LifecycleExecution execution;
  std::uint16_t status = 0;
  std::string trace_id;
};

inline constexpr std::string_view kLifecycleActionOtherSource =
    "the Base Tabulon Engine lifecycle action belongs to another client source";
inline constexpr std::string_view kLifecycleActionBodyInvalid =
    "the Base Tabulon Engine lifecycle action body is invalid";

// The request of a lifecycle action, assembled before any attempt: the source check, the href
// onto the base URL, the decision body, If-Match and the idempotency key.
std::expected<MutationRequest, EngineClientError> lifecycle_mutation_request(
    const EngineClient& client, const VornLifecycleAction& action,
    const IdempotencyKey& idempotency_key);

// One answer: the JSON write checks with status 200, the strict reader, the execution reader
// and the outcome check; any of the last three is Protocol(body).
std::expected<LifecycleAnswer, EngineClientError> read_lifecycle_response(
    http::HttpResponse& response, const EngineClient& client, const VornLifecycleAction& action);

// Posts the action's decision body to its href under the retry loop.
template <class Sleeper = ThreadSleeper>
std::expected<LifecycleAnswer, EngineClientError> lifecycle_action_request(
    const EngineClient& client, const VornLifecycleAction& action,
    const IdempotencyKey& idempotency_key, Sleeper&& sleep = Sleeper{}) {
  TABULON_TRY_ASSIGN(auto request, lifecycle_mutation_request(client, action, idempotency_key));
  return send_mutation<LifecycleAnswer>(
      client, request,
      [&](http::HttpResponse& response) { return read_lifecycle_response(response, client, action); },
      std::forward<Sleeper>(sleep));
}

}  // namespace tabulon::vorn
