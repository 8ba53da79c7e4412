// The token endpoint's answer read whole (read_token_answer): header bounds, status, content
// type, the issued token, its token types, granted scopes against the requested ones, the bearer
// credential and expires_in.
//
// Input: an answer (fuzz::split_answer) whose status line's words after the status are
// "exchange" (a token exchange), the transport's findings (fuzz::apply_transport_word), and any
// other word a requested scope.
//
// Properties: a refusal is the one the plain rules give (a declined answer exactly what
// parse_token_error gives; a narrowed scope only when a requested scope is missing from the
// granted ones; an unusable credential only when the body's access token is refused as one);
// an accepted answer carries the body's access token (as the canonical reader reads it), its
// expiry follows expires_in, and written back as a fresh answer it reads again to the same
// issue.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "platform/bearer.h"
#include "platform/canonical_reader.h"
#include "platform/oauth_token.h"

using namespace tabulon;

namespace {

const MonotonicInstant kStart{std::chrono::hours(1000)};

struct Words {
  bool exchange = false;
  std::vector<std::string> scopes;
};

// The words after the status: the transport's findings go into the response.
Words read_words(const fuzz::AnswerInput& input, http::HttpResponse& response) {
  Words words;
  for (const std::string_view word : input.words) {
    if (fuzz::apply_transport_word(word, response)) continue;
    if (word == "exchange") {
      words.exchange = true;
    } else {
      words.scopes.emplace_back(word);
    }
  }
  return words;
}

// The answer an accepted issue would come back in, written from the issue itself.
http::HttpResponse written_back(const TokenIssue& issue, const Words& words) {
  JsonObject members;
  members.push_back({"access_token", JsonValue::string(std::string(issue.token.view()))});
  members.push_back({"token_type", JsonValue::string("Bearer")});
  if (issue.expiry) {
    const auto lifetime = std::chrono::duration_cast<std::chrono::seconds>(*issue.expiry - kStart);
    members.push_back({"expires_in", JsonValue::integer(lifetime.count())});
  } else if (issue.expires_in_present) {
    members.push_back({"expires_in", JsonValue::integer(0)});
  }
  if (words.exchange) {
    members.push_back(
        {"issued_token_type", JsonValue::string(std::string(kTokenTypeAccessToken))});
  }
  // Every requested scope granted, when they can be spelled as granted scopes.
  if (std::string joined = join_scopes(words.scopes);
      !joined.empty() && parse_granted_scopes(joined)) {
    members.push_back({"scope", JsonValue::string(std::move(joined))});
  }
  return fuzz::json_answer(std::move(members));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::AnswerInput input = fuzz::split_answer(fuzz::as_text(data, size));
  http::HttpResponse response = fuzz::http_response(input);
  const Words words = read_words(input, response);
  const bool bounds = response.header_bounds != http::HeaderBoundsCheck::WithinBounds;
  const auto issue = read_token_answer(response, words.scopes, words.exchange, kStart);

  const std::uint16_t status = response.status;
  const TokenProviderError protocol = TokenProviderError::protocol(status);
  const bool success_class = status >= 200 && status <= 299;
  if (bounds || (!success_class && response.body_failure)) {
    fuzz::check(!issue && issue.error() == protocol,
                "an answer past the header bounds or a cut declined one not a protocol failure");
    return 0;
  }
  if (response.body_failure) {
    fuzz::check(!issue && issue.error() == TokenProviderError::transport(*response.body_failure),
                "a cut success answer not a transport failure");
    return 0;
  }
  if (!success_class) {
    std::optional<std::string_view> content_type;
    if (const std::string* value = http::find_header(response.headers, "content-type").first;
        value != nullptr && http::is_visible_header_text(*value)) {
      content_type = *value;
    }
    fuzz::check(!issue && issue.error() == parse_token_error(status, content_type,
                                                            response.body.view()),
                "a declined answer read otherwise than by the declined-answer reader");
    return 0;
  }

  const auto plain = canonical_parse_strict(response.body.view());
  const JsonValue* access_token = plain ? plain->find("access_token") : nullptr;
  const JsonValue* scope = plain ? plain->find("scope") : nullptr;
  if (!issue) {
    const TokenProviderError& error = issue.error();
    fuzz::check(status == 200 || error == protocol, "a 2xx answer other than 200 accepted");
    if (error.kind() == TokenProviderError::Kind::ScopeNarrowed) {
      const auto granted =
          scope != nullptr && scope->is_string() ? parse_granted_scopes(scope->as_string())
                                                 : std::nullopt;
      fuzz::check(!plain || (granted && scopes_narrowed(words.scopes, *granted)),
                  "a narrowed scope refused with every requested scope granted");
    } else if (error.kind() == TokenProviderError::Kind::InvalidCredential) {
      fuzz::check(!plain || (access_token != nullptr && access_token->is_string() &&
                             !check_bearer_credential(SecretBytes(access_token->as_string()))),
                  "a usable access token refused as a credential");
    } else {
      fuzz::check(error == protocol, "a 200 answer refused with another failure");
    }
    return 0;
  }

  fuzz::check(status == 200, "a 2xx answer other than 200 accepted");
  if (plain) {
    fuzz::check(access_token != nullptr && access_token->is_string() &&
                    access_token->as_string() == issue->token.view(),
                "the issued credential differs from the body's access_token");
    const JsonValue* expires_in = plain->find("expires_in");
    fuzz::check(issue->expires_in_present == (expires_in != nullptr),
                "expires_in's presence not kept");
    if (issue->expiry) {
      fuzz::check(expires_in != nullptr && expires_in->is_uint(),
                  "an expiry without a positive expires_in");
      const auto lifetime =
          std::chrono::duration_cast<std::chrono::seconds>(*issue->expiry - kStart);
      fuzz::check(lifetime.count() >= 1 && lifetime.count() <= kMaxTokenLifetimeSeconds,
                  "an expiry outside one second to a day");
    } else {
      fuzz::check(expires_in == nullptr || expires_in->is_null() || expires_in->is_neg_int() ||
                      (expires_in->is_uint() && expires_in->as_uint() == 0),
                  "a positive expires_in without an expiry");
    }
  }
  const http::HttpResponse again = written_back(*issue, words);
  const auto reread = read_token_answer(again, words.scopes, words.exchange, kStart);
  fuzz::check(reread && reread->token.view() == issue->token.view() &&
                  reread->expiry == issue->expiry &&
                  reread->expires_in_present == issue->expires_in_present,
              "an accepted issue does not read back from its writing");
  return 0;
}
