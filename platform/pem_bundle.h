// Reading the CERTIFICATE blocks of a PEM bundle.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "platform/secret.h"

namespace tabulon::http {

enum class PemBundleError : std::uint8_t { NotPem, NoCertificate, TooManyCertificates };

// The DER bytes of each CERTIFICATE block, in bundle order. Text outside blocks and blocks of
// other kinds are skipped; a block with bad base64 or without its end line makes the bundle
// NotPem. Fewer than 1 or more than `max_certificates` certificates fail too.
std::expected<std::vector<SecretBytes>, PemBundleError> read_pem_certificates(
    std::string_view bundle, std::size_t max_certificates);

}  // namespace tabulon::http
