#include "platform/pem_bundle.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/http_client.h"

namespace tabulon::http {
namespace {

// A fresh self-signed P-256 certificate as PEM.
std::string make_certificate_pem(int serial) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  const std::string cn = "test root " + std::to_string(serial);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key.get());
  X509_sign(cert.get(), key.get(), EVP_sha256());
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_X509(bio.get(), cert.get());
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

// The DER bytes of a PEM certificate, as OpenSSL reads them.
std::string der_of(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(
      PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
  unsigned char* der = nullptr;
  const int n = i2d_X509(cert.get(), &der);
  std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(n));
  OPENSSL_free(der);
  return out;
}

const std::vector<std::string>& certificates() {
  static const std::vector<std::string> pems = [] {
    std::vector<std::string> out;
    for (int i = 1; i <= 33; ++i) out.push_back(make_certificate_pem(i));
    return out;
  }();
  return pems;
}

std::string bundle_of(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += certificates()[i];
  return out;
}

constexpr std::string_view kKeyBlock =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgY2F0cyBhcmUgbmljZSBidXQgZG9ncyBhcmU=\n"
    "-----END PRIVATE KEY-----\n";

std::optional<HttpClientBuildError> build_error(HttpClientOptions options) {
  auto client = configure_http_client(std::move(options));
  if (client) return std::nullopt;
  return client.error();
}

HttpClientOptions with_bundle(std::string_view pem) {
  HttpClientOptions options;
  options.trusted_roots = SecretBytes(pem);
  return options;
}

TEST(PemBundle, KeepsOnlyCertificateBlocksInOrder) {
  const std::string bundle = "leading text\n" + certificates()[0] + std::string(kKeyBlock) +
                             "between\r\n" + certificates()[1] + "trailing";
  auto read = read_pem_certificates(bundle, 32);
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0].view(), der_of(certificates()[0]));
  EXPECT_EQ((*read)[1].view(), der_of(certificates()[1]));
}

TEST(PemBundle, CrlfLineEndsAreRead) {
  std::string crlf;
  for (char c : certificates()[0]) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  auto read = read_pem_certificates(crlf, 32);
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ((*read)[0].view(), der_of(certificates()[0]));
}

TEST(HttpClientBuilder, ChecksTheBundle) {
  std::string bad_base64 = certificates()[0];
  bad_base64[bad_base64.find('\n') + 5] = '*';
  std::string no_end = certificates()[0];
  no_end.resize(no_end.find("-----END"));
  std::string wrong_end = certificates()[0];
  wrong_end.replace(wrong_end.find("-----END CERTIFICATE"), 20, "-----END X509 CRL----");
  std::string bad_padding = certificates()[0];
  bad_padding.insert(bad_padding.find("\n-----END"), "A");
  const std::string not_der =
      "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n";

  struct Case {
    const char* what;
    std::string bundle;
    std::optional<HttpClientBuildError> expected;
  };
  using enum HttpClientBuildError;
  const std::vector<Case> cases = {
      {"one certificate", bundle_of(1), std::nullopt},
      {"32 certificates", bundle_of(32), std::nullopt},
      {"33 certificates", bundle_of(33), TooManyCertificates},
      {"empty", "", NoCertificate},
      {"plain text", "no blocks here\n", NoCertificate},
      {"only a private key", std::string(kKeyBlock), NoCertificate},
      {"bad base64", bad_base64, BundleNotPem},
      {"bad base64 with 33 good ones", bundle_of(33) + bad_base64, BundleNotPem},
      {"bad padding", bad_padding, BundleNotPem},
      {"no end line", no_end, BundleNotPem},
      {"end line of another kind", wrong_end, BundleNotPem},
      {"base64 that is not a certificate", not_der, OptionsNotUsable},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_error(with_bundle(c.bundle)), c.expected) << c.what;
  }
}

TEST(HttpClientBuilder, BoundsTheBundleSize) {
  // Filler outside the blocks is skipped, so the size alone decides.
  std::string exact = certificates()[0];
  exact.append(kMaxTrustedRootsBytes - exact.size(), '#');
  ASSERT_EQ(exact.size(), 1048576u);
  EXPECT_EQ(build_error(with_bundle(exact)), std::nullopt);
  EXPECT_EQ(build_error(with_bundle(exact + "#")), HttpClientBuildError::BundleTooLarge);
}

TEST(HttpClientBuilder, ChecksTheOtherOptionsAfterTheBundle) {
  struct Case {
    const char* what;
    std::optional<std::string> user_agent;
    std::optional<std::string> bundle;
    std::chrono::nanoseconds timeout;
    std::optional<HttpClientBuildError> expected;
  };
  using namespace std::chrono_literals;
  using enum HttpClientBuildError;
  const std::string too_large(kMaxTrustedRootsBytes + 1, '#');
  const std::vector<Case> cases = {
      {"no options", std::nullopt, std::nullopt, 1s, std::nullopt},
      {"user agent with a tab", "agent\t1.0", std::nullopt, 1s, std::nullopt},
      {"user agent with a non-ASCII letter", "agent-\xc3\xa9", std::nullopt, 1s, std::nullopt},
      {"user agent with a line feed", "agent\n1.0", std::nullopt, 1s, OptionsNotUsable},
      {"user agent with DEL", "agent\x7f", std::nullopt, 1s, OptionsNotUsable},
      {"user agent with NUL", std::string("a\0b", 3), std::nullopt, 1s, OptionsNotUsable},
      {"bad user agent and an over-large bundle", "a\nb", too_large, 1s, BundleTooLarge},
      {"bad user agent and an empty bundle", "a\nb", "", 1s, NoCertificate},
      {"zero timeout", std::nullopt, std::nullopt, 0s, std::nullopt},
      {"sub-millisecond timeout", std::nullopt, std::nullopt, 1ns, std::nullopt},
      {"huge timeout", std::nullopt, std::nullopt, std::chrono::nanoseconds::max(),
       std::nullopt},
      {"negative timeout", std::nullopt, std::nullopt, -1ns, OptionsNotUsable},
  };
  for (const auto& c : cases) {
    HttpClientOptions options;
    options.user_agent = c.user_agent;
    if (c.bundle) options.trusted_roots = SecretBytes(*c.bundle);
    options.request_timeout = c.timeout;
    options.connect_timeout = c.timeout;
    EXPECT_EQ(build_error(std::move(options)), c.expected) << c.what;
  }
}

TEST(HttpClientBuilder, ReportsTheFixedMessages) {
  HttpClientOptions options;
  options.trusted_roots = SecretBytes("plain");
  auto client = build_http_client(std::move(options));
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error(), "the pinned certificate authority bundle carries no certificate");
  using enum HttpClientBuildError;
  EXPECT_EQ(http_client_build_error_text(BundleTooLarge),
            "the pinned certificate authority bundle exceeds the accepted byte bound");
  EXPECT_EQ(http_client_build_error_text(BundleNotPem),
            "the pinned certificate authority bundle is not readable PEM");
  EXPECT_EQ(http_client_build_error_text(TooManyCertificates),
            "the pinned certificate authority bundle carries too many certificates");
  EXPECT_EQ(http_client_build_error_text(OptionsNotUsable),
            "the outbound client options are not usable");
}

}  // namespace
}  // namespace tabulon::http
