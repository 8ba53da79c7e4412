// The caller's exchange authorization configuration (parse_exchange_config), with its KeyClient
// documents, keys, context and assertion sources, under a fixed clock. Input: the
// configuration as JSON text (read by read_json_document, as the module's conversion gives it).
//
// Properties: reading sends nothing, so a refusal is a configuration failure or an unusable
// credential, never a transport, protocol or authority failure; every member spelled under its
// other accepted name (deadlineSeconds and deadline_seconds, ...) gives the same result; an
// accepted configuration writes within the size bound and holds no exchanged token yet.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "fuzz/support/fuzz_support.h"
#include "platform/exchange_authorization.h"
#include "platform/json_document.h"
#include "platform/json_text.h"

using namespace tabulon;

namespace {

class FixedClock final : public CredentialClock {
 public:
  std::int64_t unix_now_seconds() const override { return 1800000000; }
  MonotonicInstant monotonic_now() const override {
    return MonotonicInstant(std::chrono::hours(1000));
  }
};

const std::shared_ptr<const CredentialClock>& fixed_clock() {
  static const std::shared_ptr<const CredentialClock> clock = std::make_shared<FixedClock>();
  return clock;
}

// The members read under two names, and the records that hold them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kAliases{{
    {"firstParty", "first_party"},
    {"deadlineSeconds", "deadline_seconds"},
    {"grantId", "grant_id"},
    {"bootstrapResource", "bootstrap_resource"},
    {"bootstrapScope", "bootstrap_scope"},
    {"requestTimeoutMilliseconds", "request_timeout_milliseconds"},
    {"requestTimeoutSeconds", "request_timeout_seconds"},
    {"connectTimeoutMilliseconds", "connect_timeout_milliseconds"},
    {"connectTimeoutSeconds", "connect_timeout_seconds"},
    {"userAgent", "user_agent"},
    {"trustedRootCertificates", "trusted_root_certificates"},
    {"tokenEndpoint", "token_endpoint"},
    {"clientId", "client_id"},
    {"clientKey", "client_key"},
    {"assertionLifetimeSeconds", "assertion_lifetime_seconds"},
}};

// One record with every member under its other name, unless that name is taken too.
void swap_names(JsonValue& record) {
  if (!record.is_object()) return;
  JsonObject members = record.as_object();
  for (JsonMember& member : members) {
    for (const auto& [name, alias] : kAliases) {
      const std::string_view other = member.name == name    ? alias
                                     : member.name == alias ? name
                                                            : std::string_view();
      if (other.empty()) continue;
      if (record.find(other) == nullptr) member.name = std::string(other);
      break;
    }
  }
  JsonValue swapped;
  if (JsonValue::object_from_unsorted(std::move(members), swapped)) record = std::move(swapped);
}

JsonValue* member(JsonValue& record, std::string_view a, std::string_view b = {}) {
  if (!record.is_object()) return nullptr;
  for (JsonMember& m : record.as_object()) {
    if (m.name == a || (!b.empty() && m.name == b)) return &m.value;
  }
  return nullptr;
}

// The configuration with the other names throughout its records (not inside keys or claims).
JsonValue other_names(JsonValue config) {
  for (const std::string_view name : {"client", "context"}) {
    if (JsonValue* record = member(config, name)) swap_names(*record);
  }
  if (JsonValue* remote = member(config, "remote")) {
    if (JsonValue* bootstrap = member(*remote, "bootstrap")) swap_names(*bootstrap);
    swap_names(*remote);
  }
  swap_names(config);
  return config;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto value = read_json_document(fuzz::as_text(data, size));
  if (!value) return 0;
  const auto provider = parse_exchange_config(*value, fixed_clock());
  if (!provider) {
    using K = TokenProviderError::Kind;
    fuzz::check(provider.error().kind() == K::Configuration ||
                    provider.error().kind() == K::InvalidCredential,
                "a configuration refused with a failure of a sent request");
  } else {
    std::string written;
    fuzz::check(append_compact_json(*value, written).has_value() &&
                    written.size() <= kMaxExchangeConfigBytes,
                "an accepted configuration past the size bound");
    fuzz::check(!(*provider)->read_cached_exchange_token(fixed_clock()->monotonic_now()),
                "a fresh provider holds an exchanged token");
  }
  // The other names are longer or shorter: near the size bound the spelling may decide.
  const JsonValue other = other_names(*value);
  std::string a, b;
  if (!append_compact_json(*value, a) || !append_compact_json(other, b) ||
      std::max(a.size(), b.size()) > kMaxExchangeConfigBytes) {
    return 0;
  }
  const auto renamed = parse_exchange_config(other, fixed_clock());
  fuzz::check(renamed.has_value() == provider.has_value() &&
                  (provider.has_value() || renamed.error() == provider.error()),
              "a configuration read otherwise under the other member names");
  return 0;
}
