// The remote assertion authority's answer (read_remote_assertion_answer, and
// check_bounded_assertion under it).
//
// Input: an answer (fuzz::split_answer) whose status line's words after the status are a
// number (the context's grant deadline, 1900000000 by default) and the transport's findings
// (fuzz::apply_transport_word).
//
// Properties: the head decides as the plain rule does (a protocol failure with the answer's
// status, or the body's transport failure); for a body the canonical reader reads, the answer is
// refused exactly when the plain rule refuses it, the same way, and an accepted assertion is the
// body's assertion and expiresAt, which written back as a fresh answer read again to the same.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/support/fuzz_support.h"
#include "platform/canonical_reader.h"
#include "platform/exchange_authorization.h"

using namespace tabulon;

namespace {

constexpr std::int64_t kDefaultDeadline = 1900000000;

bool is_int64(const JsonValue* v) {
  return v != nullptr && (v->is_neg_int() ||
                          (v->is_uint() && v->as_uint() <= static_cast<std::uint64_t>(INT64_MAX)));
}
std::int64_t int64_of(const JsonValue& v) {
  return v.is_neg_int() ? v.as_neg_int() : static_cast<std::int64_t>(v.as_uint());
}

// What the plain rule gives for a body the canonical reader read.
std::expected<SubjectAssertion, TokenProviderError> plain_rule(const JsonValue& body,
                                                               std::uint16_t status,
                                                               std::int64_t deadline) {
  const auto protocol = std::unexpected(TokenProviderError::protocol(status));
  if (!body.is_object() || body.as_object().size() != 3) return protocol;
  const JsonValue* text = body.find("assertion");
  const JsonValue* expires_at = body.find("expiresAt");
  const JsonValue* grant = body.find("grantExpiresAt");
  if (text == nullptr || !text->is_string() || !is_int64(expires_at) || !is_int64(grant)) {
    return protocol;
  }
  if (int64_of(*grant) != deadline) {
    return std::unexpected(
        TokenProviderError::invalid_credential("the remote authority changed the grant deadline"));
  }
  return check_bounded_assertion(SecretBytes(text->as_string()), int64_of(*expires_at));
}

http::HttpResponse written_back(const SubjectAssertion& assertion, std::int64_t deadline) {
  JsonObject members;
  members.push_back({"assertion", JsonValue::string(std::string(assertion.text.view()))});
  members.push_back({"expiresAt", JsonValue::integer(assertion.expires_at)});
  members.push_back({"grantExpiresAt", JsonValue::integer(deadline)});
  return fuzz::json_answer(std::move(members));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::AnswerInput input = fuzz::split_answer(fuzz::as_text(data, size));
  VerifiedContext context{"https://issuer.example", "agent-7", "https://engine.example/", "g1",
                          "grant-1", kDefaultDeadline};
  http::HttpResponse response = fuzz::http_response(input);
  for (const std::string_view word : input.words) {
    if (fuzz::apply_transport_word(word, response)) continue;
    if (const auto value = canonical_parse_strict(word); value && is_int64(&*value)) {
      context.deadline = int64_of(*value);
    }
  }
  const auto assertion = read_remote_assertion_answer(response, context);

  const TokenProviderError protocol = TokenProviderError::protocol(response.status);
  const std::string* content_type = http::find_header(response.headers, "content-type").single();
  if (response.header_bounds != http::HeaderBoundsCheck::WithinBounds || response.status != 200 ||
      content_type == nullptr || *content_type != "application/json") {
    fuzz::check(!assertion && assertion.error() == protocol,
                "an answer with a broken head not refused as a protocol failure");
    return 0;
  }
  if (response.body_failure) {
    fuzz::check(!assertion &&
                    assertion.error() == TokenProviderError::transport(*response.body_failure),
                "a cut answer not refused as a transport failure");
    return 0;
  }
  if (const auto body = canonical_parse_strict(response.body.view())) {
    const auto plain = plain_rule(*body, response.status, context.deadline);
    fuzz::check(assertion.has_value() == plain.has_value(),
                "the answer's reader and the plain rule disagree on a readable body");
    if (!plain) {
      fuzz::check(assertion.error() == plain.error(), "a body refused for another reason");
      return 0;
    }
    fuzz::check(assertion->text.view() == plain->text.view() &&
                    assertion->expires_at == plain->expires_at,
                "an accepted assertion differs from the body's");
  }
  if (!assertion) return 0;
  const auto again =
      read_remote_assertion_answer(written_back(*assertion, context.deadline), context);
  fuzz::check(again && again->text.view() == assertion->text.view() &&
                  again->expires_at == assertion->expires_at,
              "an accepted assertion does not read back from its writing");
  return 0;
}
