// The PEM bundle reader. Input: one byte choosing the certificate bound (0 to 33), then the
// bundle. What it reads must come back the same when written as a fresh bundle: each DER as
// base64 in 64-character lines between CERTIFICATE lines.

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "platform/pem_bundle.h"

using namespace tabulon;

namespace {

std::string pem_of(const std::vector<SecretBytes>& certificates) {
  std::string out;
  for (const SecretBytes& der : certificates) {
    out += "-----BEGIN CERTIFICATE-----\n";
    // EVP_EncodeBlock writes 4 characters per 3 input bytes, padded, plus a terminating NUL that
    // the +1 reserves; 100 DER bytes give 4 * 34 = 136 characters, so 137 are allocated.
    std::string base64(4 * ((der.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()),
                                  reinterpret_cast<const unsigned char*>(der.view().data()),
                                  static_cast<int>(der.size()));
    // n counts the characters without the NUL, so the resize drops it.
    base64.resize(static_cast<std::size_t>(n));
    // Lines of at most 64 characters: 136 characters become lines of 64, 64 and 8.
    for (std::size_t i = 0; i < base64.size(); i += 64) out += base64.substr(i, 64) + "\n";
    out += "-----END CERTIFICATE-----\n";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The bound runs from 0 to 33; byte 34 gives 0 and byte 67 gives 33.
  const std::size_t max_certificates = data[0] % 34;
  const auto bundle = fuzz::as_text(data + 1, size - 1);
  const auto certificates = http::read_pem_certificates(bundle, max_certificates);
  if (!certificates) {
    // A refusal for too many certificates is confirmed by reading without a bound, which must
    // succeed with more certificates than allowed.
    if (certificates.error() == http::PemBundleError::TooManyCertificates) {
      const auto unbounded = http::read_pem_certificates(bundle, SIZE_MAX);
      fuzz::check(unbounded.has_value() && unbounded->size() > max_certificates,
                  "a bundle refused for too many certificates that holds few enough");
    }
    return 0;
  }
  // A successful read holds at least one certificate, so under a bound of 0 no read may succeed.
  fuzz::check(!certificates->empty() && certificates->size() <= max_certificates,
              "a bundle read with a number of certificates outside its bounds");
  // The rewritten bundle is read under the same bound, so it must yield the same count.
  const auto again = http::read_pem_certificates(pem_of(*certificates), max_certificates);
  fuzz::check(again.has_value() && again->size() == certificates->size(),
              "a bundle written from read certificates that reads otherwise");
  // The certificates must match byte for byte and in order.
  for (std::size_t i = 0; i < again->size(); ++i) {
    fuzz::check((*again)[i].view() == (*certificates)[i].view(),
                "a certificate that does not survive being written and read");
  }
  return 0;
}
