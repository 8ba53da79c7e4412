// Continuations handed back by callers: the projection readers of every list kind, the
// rebuilding checks, and the writers. Input: a JSON text (the converted mapping).

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/support/fuzz_support.h"
#include "vorn/continuation.h"
#include "vorn/geojson.h"
#include "vorn/read_query.h"
#include "vorn/strict_json.h"
#include "vorn/uri.h"

using namespace tabulon;
using namespace tabulon::vorn;

namespace {

// Checks the fields every list kind shares: the route must be an entity route, the skiptoken
// non-empty and at most kMaxSkiptokenBytes long, and an access profile, when present, a valid
// profile id.
void check_base(const ListContinuation& token) {
  fuzz::check(is_entity_route(token.route) && !token.skiptoken.empty() &&
                  token.skiptoken.size() <= kMaxSkiptokenBytes &&
                  (!token.access_profile || is_access_profile_id(*token.access_profile)),
              "a continuation passed its checks with a value outside its rules");
}

// A checked token written and read back gives the same token.
template <class Token, class Read>
void round_trip(const Token& token, Read read) {
  // Writes the token with continuation_to_json and reads it back with the same kind's reader,
  // which the caller passes in; the result must exist and compare equal to the original token.
  auto again = read(continuation_to_json(token));
  fuzz::check(again.has_value() && *again == token, "a continuation that does not read back");
}

}  // namespace

// Each list kind's reader is tried on the same parsed value independently, so one input can
// exercise several kinds in one run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = parse_strict_json(fuzz::as_text(data, size));
  // Text the strict JSON reader refuses ends the run without checking anything.
  if (!value) return 0;

  if (auto plain = read_continuation_projection(*value)) {
    // Only a projection that also passes check_continuation_token is held to the shared rules and
    // the round trip.
    if (auto token = check_continuation_token(std::move(*plain))) {
      check_base(*token);
      round_trip(*token, read_continuation_projection);
      // A query built from the token's profile and skiptoken must succeed when the skiptoken is at
      // most 4000 bytes; past that, refusal and acceptance both pass.
      fuzz::check(build_continuation_query(token->access_profile, token->skiptoken).has_value() ||
                      token->skiptoken.size() > 4000,
                  "a short continuation whose query is refused");
    }
  }
  if (auto as_of = read_as_of_projection(*value)) {
    if (auto token = as_of_continuation_from_projection(std::move(*as_of))) {
      check_base(token->base);
      fuzz::check(parse_as_of_instant(token->as_of).has_value(), "an as-of instant unchecked");
      round_trip(*token, read_as_of_projection);
    }
  }
  if (auto snapshot = read_snapshot_projection(*value)) {
    if (auto token = snapshot_continuation_from_projection(std::move(*snapshot))) {
      check_base(token->base);
      fuzz::check(is_snapshot_reference(token->snapshot), "a snapshot reference unchecked");
      // When a validity value is present, parsing it must give back exactly the same text.
      if (token->valid_at) {
        fuzz::check(parse_snapshot_validity(*token->valid_at) == *token->valid_at,
                    "a validity value not in its sent form");
      }
      round_trip(*token, read_snapshot_projection);
    }
  }
  if (auto relationship = read_relationship_projection(*value)) {
    if (auto token = relationship_continuation_from_projection(std::move(*relationship))) {
      check_base(token->base);
      fuzz::check(is_entity_route(token->path_route) &&
                      parse_canonical_uuid(token->root_record_identifier),
                  "a relationship continuation unchecked");
      round_trip(*token, read_relationship_projection);
    }
  }
  if (auto geo = read_geojson_projection(*value)) {
    // The GeoJSON token is built from separate fields, so its read-back is compared field by field
    // rather than with one equality.
    if (auto token = geojson_continuation_from_projection(geo->route, geo->skiptoken,
                                                          geo->access_profile)) {
      check_base(*token);
      auto again = read_geojson_projection(geojson_continuation_to_json(*token));
      fuzz::check(again && again->route == token->route && again->skiptoken == token->skiptoken &&
                      again->access_profile == token->access_profile,
                  "a GeoJSON continuation that does not read back");
    }
  }
  return 0;
}
