/*
 * Reads a private JWK from text and checks that its members fit one signing algorithm.
 * parse_private_jwk caps the text size, parses it strictly into a tree whose strings are wiped on
 * release, refuses documents with a k or oth member, and copies kty plus thirteen optional string
 * members into PrivateJwk, with the private ones held in SecretBytes. check_jwk_key_type then
 * picks the algorithm through jwk_signing_algorithm and checks kty, crv and the decoded member
 * lengths against that algorithm's Shape row. Members are only decoded to be checked; the decoded
 * copies are dropped.
 */
#include "platform/jwk.h"

#include <array>

#include "platform/base64url.h"
#include "platform/secret_json.h"
#include "platform/try.h"

namespace tabulon {

namespace {

// A static text, so it can sit in JwkError's string_view without outliving its storage.
constexpr std::string_view kUnsupportedMaterial = "unsupported private JWK material";

// JwkError keeps only a view of `name`, so callers pass literals or Shape rule texts.
JwkError member_error(std::string_view name) {
  return JwkError{JwkError::Kind::InvalidKeyMember, name};
}


// One shape row: the key type and curve an algorithm needs, and its rule text.
struct Shape {
  std::string_view kty;
  std::string_view crv;  // empty: not checked
  std::string_view rule;
  // For example ES384 needs x, y and d of 48 bytes each, and EdDSA needs d and x of 32.
  std::size_t size;      // EC coordinate and scalar length; EdDSA key length; 0 for RSA
};

Shape shape_of(JwsAlgorithm algorithm) noexcept {
  switch (algorithm) {
    case JwsAlgorithm::EdDSA:
      return {"OKP", "Ed25519", "EdDSA keys must be OKP/Ed25519", 32};
    case JwsAlgorithm::ES256:
      return {"EC", "P-256", "ES256 keys must be EC/P-256", 32};
    case JwsAlgorithm::ES384:
      return {"EC", "P-384", "ES384 keys must be EC/P-384", 48};
    case JwsAlgorithm::RS256:
      return {"RSA", "", "RS256 keys must be RSA", 0};
    case JwsAlgorithm::RS384:
      return {"RSA", "", "RS384 keys must be RSA", 0};
  }
  // Only reached for a value outside the five enumerators; the empty kty then matches no key.
  return {};
}

// The string member `name` of a key document: absent when missing or null.
enum class Read : std::uint8_t { Absent, Present, WrongType };
// An explicit null counts as absent, so "d": null behaves like no d at all; any other non-string,
// such as a number, is WrongType. `out` views the document's string and is valid only while the
// document lives.
Read read_member(const JsonValue& document, std::string_view name, std::string_view& out) {
  const JsonValue* member = document.find(name);
  if (member == nullptr || member->is_null()) return Read::Absent;
  if (!member->is_string()) return Read::WrongType;
  out = member->as_string();
  return Read::Present;
}

}  // namespace

std::string_view jws_algorithm_name(JwsAlgorithm algorithm) noexcept {
  static constexpr std::array<std::string_view, 5> kNames{"EdDSA", "ES256", "RS256", "ES384",
                                                          "RS384"};
  // Indexed by the enum value, so this table must keep the enumerators' order EdDSA, ES256, RS256,
  // ES384, RS384.
  return kNames[static_cast<std::size_t>(algorithm)];
}

std::expected<JwsAlgorithm, JwkError> jwk_signing_algorithm(const std::optional<std::string>& alg,
                                                            std::string_view kty,
                                                            const std::optional<std::string>& crv) {
  // An explicit alg wins whatever kty says; a disagreeing kty is caught later by
  // check_jwk_key_type. The match is exact, so "es256" is unsupported.
  if (alg) {
    for (const JwsAlgorithm a : {JwsAlgorithm::EdDSA, JwsAlgorithm::ES256, JwsAlgorithm::RS256,
                                 JwsAlgorithm::ES384, JwsAlgorithm::RS384}) {
      if (*alg == jws_algorithm_name(a)) return a;
    }
    return std::unexpected(JwkError{JwkError::Kind::UnsupportedAlgorithm, {}});
  }
  // Without alg only an OKP/Ed25519 key implies its algorithm; EC and RSA keys must name theirs.
  if (kty == "OKP" && crv && *crv == "Ed25519") return JwsAlgorithm::EdDSA;
  return std::unexpected(JwkError{JwkError::Kind::UnsupportedAlgorithm, {}});
}

std::expected<JwsAlgorithm, JwkError> jwk_signing_algorithm(const PrivateJwk& key) {
  return jwk_signing_algorithm(key.alg, key.kty, key.crv);
}

std::expected<SecretBytes, JwkError> decode_jwk_member(std::optional<std::string_view> text,
                                                       std::size_t exact_length,
                                                       std::string_view name) {
  if (!text) return std::unexpected(member_error(name));
  auto decoded = decode_base64url(*text);
  // Refuses a missing member, text that does not decode, an empty result, or a wrong length: an
  // ES384 x that decodes to 32 bytes fails when 48 are required.
  if (!decoded || decoded->empty() || (exact_length != 0 && decoded->size() != exact_length))
    return std::unexpected(member_error(name));
  return std::move(*decoded);
}

std::expected<void, JwkError> check_rsa_members(const PrivateJwk& key) {
  // Every RSA member, public and private, is required and must decode to at least one byte.
  const std::array<std::pair<std::string_view, std::optional<std::string_view>>, 8> members{{
      {"n", member_text(key.n)},
      {"e", member_text(key.e)},
      {"d", member_text(key.d)},
      {"p", member_text(key.p)},
      {"q", member_text(key.q)},
      {"dp", member_text(key.dp)},
      {"dq", member_text(key.dq)},
      {"qi", member_text(key.qi)},
  }};
  for (const auto& [name, text] : members) {
    TABULON_TRY(decode_jwk_member(text, 0, name));
  }
  return {};
}

std::expected<void, JwkError> check_jwk_key_type(const PrivateJwk& key) {
  TABULON_TRY_ASSIGN(const auto algorithm, jwk_signing_algorithm(key));
  const Shape shape = shape_of(algorithm);
  // An empty shape.crv (the RSA rows) skips the curve check, so an RSA key may carry any crv or
  // none.
  if (key.kty != shape.kty || (!shape.crv.empty() && (!key.crv || *key.crv != shape.crv)))
    return std::unexpected(member_error(shape.rule));
  switch (algorithm) {
    case JwsAlgorithm::EdDSA:
      TABULON_TRY(decode_jwk_member(member_text(key.d), 32, "d"));
      TABULON_TRY(decode_jwk_member(member_text(key.x), 32, "x"));
      return {};
    case JwsAlgorithm::ES256:
    case JwsAlgorithm::ES384:
      TABULON_TRY(decode_jwk_member(member_text(key.d), 0, "d"));
      for (const auto& [name, text] :
           {std::pair{std::string_view("d"), member_text(key.d)}, std::pair{std::string_view("x"), member_text(key.x)},
            std::pair{std::string_view("y"), member_text(key.y)}}) {
        // Each of d, x and y must decode to exactly the curve size, 32 for P-256 and 48 for P-384.
        TABULON_TRY(decode_jwk_member(text, shape.size, name));
      }
      return {};
    case JwsAlgorithm::RS256:
    case JwsAlgorithm::RS384:
      return check_rsa_members(key);
  }
  return {};
}

std::expected<PrivateJwk, JwkError> parse_private_jwk(std::string_view text) {
  // Rejected before parsing, so oversized text is never read.
  if (text.size() > kMaxKeyTextBytes)
    return std::unexpected(JwkError{JwkError::Kind::KeyTextTooLarge, {}});
  // The document wipes its strings when it goes out of scope at any return below.
  auto document = canonical_parse_strict_secret(text);
  if (!document) {
    JwkError error{JwkError::Kind::KeyTextNotStrictJson, {}};
    error.json = document.error();
    return std::unexpected(error);
  }
  const JsonValue& value = document->get();
  // These members are refused ahead of every other check.
  if (value.is_object() && (value.find("k") != nullptr || value.find("oth") != nullptr))
    return std::unexpected(member_error(kUnsupportedMaterial));
  if (!value.is_object())
    return std::unexpected(JwkError{JwkError::Kind::KeyDocumentInvalid, "expected a JSON object"});

  PrivateJwk key;
  std::string_view kty;
  // A missing, null or non-string kty all give this error.
  if (read_member(value, "kty", kty) != Read::Present)
    return std::unexpected(JwkError{JwkError::Kind::KeyDocumentInvalid, "kty must be a string"});
  key.kty.assign(kty);

  // The other thirteen members, each a string, null or missing.
  using Plain = std::optional<std::string> PrivateJwk::*;
  using Secret = std::optional<SecretBytes> PrivateJwk::*;
  // Exactly one of plain or secret is set; private members go to SecretBytes storage.
  struct Member {
    std::string_view name;
    Plain plain = nullptr;
    Secret secret = nullptr;
  };
  const std::array<Member, 13> members{{
      {"kid", &PrivateJwk::kid}, {"alg", &PrivateJwk::alg}, {"crv", &PrivateJwk::crv},
      {"d", nullptr, &PrivateJwk::d}, {"x", &PrivateJwk::x}, {"y", &PrivateJwk::y},
      {"n", &PrivateJwk::n}, {"e", &PrivateJwk::e}, {"p", nullptr, &PrivateJwk::p},
      {"q", nullptr, &PrivateJwk::q}, {"dp", nullptr, &PrivateJwk::dp},
      {"dq", nullptr, &PrivateJwk::dq}, {"qi", nullptr, &PrivateJwk::qi},
  }};
  for (const Member& m : members) {
    std::string_view text_of_member;
    switch (read_member(value, m.name, text_of_member)) {
      case Read::Absent:
        break;
      case Read::WrongType:
        return std::unexpected(
            JwkError{JwkError::Kind::KeyDocumentInvalid, "a key member must be a string"});
      case Read::Present:
        // emplace copies the text out of the document, whose own strings are wiped when it is
        // released.
        if (m.plain != nullptr) {
          (key.*m.plain).emplace(text_of_member);
        } else {
          (key.*m.secret).emplace(text_of_member);
        }
        break;
    }
  }
  // A key is returned only after the shape check, so every PrivateJwk from here has the members
  // its algorithm needs.
  TABULON_TRY(check_jwk_key_type(key));
  return key;
}

PublicJwk public_jwk_from_private(const PrivateJwk& key) {
  // Only the public members are copied; d, p, q, dp, dq and qi stay behind.
  return PublicJwk{key.kty, key.kid, key.alg, key.crv, key.x, key.y, key.n, key.e};
}

}  // namespace tabulon
