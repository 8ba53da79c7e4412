// Keys for the tests: RFC example keys and fresh keys made with OpenSSL, as JWK texts.
#pragma once

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <map>
#include <string>
#include <vector>

#include "platform/base64url.h"

namespace tabulon::testkeys {

// RFC 7515 A.2 (RS256).
inline const std::map<std::string, std::string> kRfc7515Rsa{
    {"kty", "RSA"},
    {"n", "ofgWCuLjybRlzo0tZWJjNiuSfb4p4fAkd_wWJcyQoTbji9k0l8W26mPddxHmfHQp-Vaw-4qPCJrcS2mJPMEzP1Pt0Bm4d4QlL-yRT-SFd2lZS-pCgNMsD1W_YpRPEwOWvG6b32690r2jZ47soMZo9wGzjb_7OMg0LOL-bSf63kpaSHSXndS5z5rexMdbBYUsLA9e-KXBdQOS-UTo7WTBEMa2R2CapHg665xsmtdVMTBQY4uDZlxvb3qCo5ZwKh9kG4LT6_I5IhlJH7aGhyxXFvUK-DWNmoudF8NAco9_h9iaGNj8q2ethFkMLs91kzk2PAcDTW9gb54h4FRWyuXpoQ"},
    {"e", "AQAB"},
    {"d", "Eq5xpGnNCivDflJsRQBXHx1hdR1k6Ulwe2JZD50LpXyWPEAeP88vLNO97IjlA7_GQ5sLKMgvfTeXZx9SE-7YwVol2NXOoAJe46sui395IW_GO-pWJ1O0BkTGoVEn2bKVRUCgu-GjBVaYLU6f3l9kJfFNS3E0QbVdxzubSu3Mkqzjkn439X0M_V51gfpRLI9JYanrC4D4qAdGcopV_0ZHHzQlBjudU2QvXt4ehNYTCBr6XCLQUShb1juUO1ZdiYoFaFQT5Tw8bGUl_x_jTj3ccPDVZFD9pIuhLhBOneufuBiB4cS98l2SR_RQyGWSeWjnczT0QU91p1DhOVRuOopznQ"},
    {"p", "4BzEEOtIpmVdVEZNCqS7baC4crd0pqnRH_5IB3jw3bcxGn6QLvnEtfdUdiYrqBdss1l58BQ3KhooKeQTa9AB0Hw_Py5PJdTJNPY8cQn7ouZ2KKDcmnPGBY5t7yLc1QlQ5xHdwW1VhvKn-nXqhJTBgIPgtldC-KDV5z-y2XDwGUc"},
    {"q", "uQPEfgmVtjL0Uyyx88GZFF1fOunH3-7cepKmtH4pxhtCoHqpWmT8YAmZxaewHgHAjLYsp1ZSe7zFYHj7C6ul7TjeLQeZD_YwD66t62wDmpe_HlB-TnBA-njbglfIsRLtXlnDzQkv5dTltRJ11BKBBypeeF6689rjcJIDEz9RWdc"},
    {"dp", "BwKfV3Akq5_MFZDFZCnW-wzl-CCo83WoZvnLQwCTeDv8uzluRSnm71I3QCLdhrqE2e9YkxvuxdBfpT_PI7Yz-FOKnu1R6HsJeDCjn12Sk3vmAktV2zb34MCdy7cpdTh_YVr7tss2u6vneTwrA86rZtu5Mbr1C1XsmvkxHQAdYo0"},
    {"dq", "h_96-mK1R_7glhsum81dZxjTnYynPbZpHziZjeeHcXYsXaaMwkOlODsWa7I9xXDoRwbKgB719rrmI2oKr6N3Do9U0ajaHF-NKJnwgjMd2w9cjz3_-kyNlxAr2v4IKhGNpmM5iIgOS1VZnOZ68m6_pbLBSp3nssTdlqvd0tIiTHU"},
    {"qi", "IYd7DHOhrWvxkwPQsRM2tOgrjbcrfvtQJipd-DlcxyVuuM9sQLdgjVk2oy26F0EmpScGLq2MowX7fhd_QJQ3ydy5cY7YIBi87w93IKLEdfnbJtoOPLUW0ITrJReOgo1cq9SbsxYawBgfp_gh6A5603k2-ZQwVK0JKSHuLFkuQ3U"},
};
// The signing input is passed to the signer byte for byte, exactly as written.
inline constexpr std::string_view kRfc7515Rs256Input =
    "eyJhbGciOiJSUzI1NiJ9.eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0cnVlfQ";
// Base64url text of the expected RS256 signature, compared against encoded(...) output.
inline constexpr std::string_view kRfc7515Rs256Signature =
    "cC4hiUPoj9Eetdgtv3hF80EGrhuB__dzERat0XF9g2VtQgr9PJbu3XOiZj5RZmh7AAuHIm4Bh-0Qc_lF5YKt_O8W2Fp5jujGbds9uJdbF9CUAr7t1dnZcAcQjbKBYNX4BAynRFdiuB--f_nZLgrnbyTyWzO75vRK5h6xBArLIARNPvkSjtQBMHlb1L07Qe7K0GarZRmB_eSN9383LcOLn6_dO--xi12jzDwusC-eOkHWEsqtFZESc6BfI7noOPqvhJ1phCnvWh6IeYI2w9QOYEUipUTI8np6LbgGY9Fs98rqVt5AXLIhWkWywlVmtVrBp0igcN_IoypGlUPQGe77Rw";

// RFC 7515 A.3 (ES256).
inline const std::map<std::string, std::string> kRfc7515Ec{
    {"kty", "EC"},
    {"crv", "P-256"},
    {"x", "f83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEU"},
    {"y", "x_FEzRu9m36HLN_tue659LNpXW6pCyStikYjKIWI5a0"},
    {"d", "jpsQnnGQmL-YBIffH1136cspYG6-0iY7X1fCE9-E9LI"},
};
inline constexpr std::string_view kRfc7515Es256Input =
    "eyJhbGciOiJFUzI1NiJ9.eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0cnVlfQ";
// This signature is only verified, since ES256 output differs on each run.
inline constexpr std::string_view kRfc7515Es256Signature =
    "DtEhU3ljbEg8L38VWAfUAqOyKAM6-Xx-F4GawxaepmXFCgfTjDxw5djxLa8ISlSApmWQxfKTUJqPP3-Kg6NU1Q";

// RFC 8037 A.1 to A.4 (Ed25519).
inline const std::map<std::string, std::string> kRfc8037Ed25519{
    {"kty", "OKP"},
    {"crv", "Ed25519"},
    {"d", "nWGxne_9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A"},
    {"x", "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo"},
};
inline constexpr std::string_view kRfc8037Input =
    "eyJhbGciOiJFZERTQSJ9.RXhhbXBsZSBvZiBFZDI1NTE5IHNpZ25pbmc";
// Expected Ed25519 signature of kRfc8037Input; EdDSA is deterministic, so the encoded output must
// match it exactly.
inline constexpr std::string_view kRfc8037Signature =
    "hgyY0il_MGCjP0JzlnLWG1PPOt7-09PGcvMg3AIbQR6dWbhijcNR4ki4iylGjg5BhVsPt9g7sVvpAr_MuM0KAg";

// A JWK text of `members` (all strings) plus `extra` raw JSON members.
inline std::string jwk_text(const std::map<std::string, std::string>& members,
                            const std::string& extra = "") {
  // Builds the JSON by plain concatenation without escaping, so names and values must not hold
  // quotes or backslashes. Members come out in the map's sorted key order.
  std::string text = "{";
  for (const auto& [name, value] : members) {
    // text.size() > 1 means something already follows the '{', so each member after the first gets
    // a comma.
    if (text.size() > 1) text += ",";
    text += "\"" + name + "\":\"" + value + "\"";
  }
  // extra is spliced in unchecked, which lets tests add non-string members, repeat a name, or
  // write JSON the parser must refuse; with no members it follows '{' directly.
  if (!extra.empty()) text += (text.size() > 1 ? "," : "") + extra;
  return text + "}";
}

// Encodes raw bytes, which lets tests build members of a chosen wrong length, such as 31 octets of
// 7.
inline std::string b64(const std::vector<unsigned char>& bytes) {
  std::string out;
  append_base64url(bytes, out);
  return out;
}

// A width of 0 gives the minimal big-endian length with no leading zero octets. Any other width
// left-pads with zeros, as EC coordinates need: 32 octets on P-256, 48 on P-384.
inline std::string bn_param(EVP_PKEY* key, const char* name, std::size_t width = 0) {
  BIGNUM* bn = nullptr;
  EVP_PKEY_get_bn_param(key, name, &bn);
  std::vector<unsigned char> bytes(width != 0 ? width : static_cast<std::size_t>(BN_num_bytes(bn)));
  BN_bn2binpad(bn, bytes.data(), static_cast<int>(bytes.size()));
  // BN_clear_free wipes the number before freeing it, since it may be private material.
  BN_clear_free(bn);
  return b64(bytes);
}

// A fresh RSA key of `bits` bits.
inline std::map<std::string, std::string> make_rsa(int bits) {
  // OpenSSL's numbered parameters map to JWK names: FACTOR1 and FACTOR2 are p and q, EXPONENT1 and
  // EXPONENT2 are dp and dq, and COEFFICIENT1 is qi. All members come out minimal-length.
  EVP_PKEY* key = EVP_RSA_gen(static_cast<unsigned>(bits));
  std::map<std::string, std::string> m{{"kty", "RSA"}};
  m["n"] = bn_param(key, OSSL_PKEY_PARAM_RSA_N);
  m["e"] = bn_param(key, OSSL_PKEY_PARAM_RSA_E);
  m["d"] = bn_param(key, OSSL_PKEY_PARAM_RSA_D);
  m["p"] = bn_param(key, OSSL_PKEY_PARAM_RSA_FACTOR1);
  m["q"] = bn_param(key, OSSL_PKEY_PARAM_RSA_FACTOR2);
  m["dp"] = bn_param(key, OSSL_PKEY_PARAM_RSA_EXPONENT1);
  m["dq"] = bn_param(key, OSSL_PKEY_PARAM_RSA_EXPONENT2);
  m["qi"] = bn_param(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
  EVP_PKEY_free(key);
  return m;
}

// A fresh EC key on "P-256" or "P-384".
inline std::map<std::string, std::string> make_ec(const std::string& crv) {
  // Any crv other than "P-256" makes a P-384 key, while the crv member keeps the string that was
  // passed.
  const bool p256 = crv == "P-256";
  EVP_PKEY* key = EVP_EC_gen(p256 ? "P-256" : "P-384");
  const std::size_t size = p256 ? 32 : 48;
  std::map<std::string, std::string> m{{"kty", "EC"}, {"crv", crv}};
  m["x"] = bn_param(key, OSSL_PKEY_PARAM_EC_PUB_X, size);
  m["y"] = bn_param(key, OSSL_PKEY_PARAM_EC_PUB_Y, size);
  m["d"] = bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, size);
  EVP_PKEY_free(key);
  return m;
}

// A fresh Ed25519 key.
inline std::map<std::string, std::string> make_ed25519() {
  // Ed25519 raw keys are 32 octets each: d is the private seed and x the public key.
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  std::vector<unsigned char> d(32), x(32);
  std::size_t n = 32;
  EVP_PKEY_get_raw_private_key(key, d.data(), &n);
  // Each raw-key call writes the length back into n, so n is reset to the buffer size before the
  // second call.
  n = 32;
  EVP_PKEY_get_raw_public_key(key, x.data(), &n);
  EVP_PKEY_free(key);
  return {{"kty", "OKP"}, {"crv", "Ed25519"}, {"d", b64(d)}, {"x", b64(x)}};
}

}  // namespace tabulon::testkeys
