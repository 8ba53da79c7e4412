// Statistics answers: check_statistics_response and read_statistics_answer over an answer
// spelled in bytes, with the CSV and JSON media types, the representation digest and the
// release documents.
//
// Input: one flags byte, one status byte, the header lines ("name:value", one a line) up to
// the first NUL byte, then the body. The flags choose the check (format, digest required, Link
// forbidden, expected 201) and whether the harness adds the headers of a healthy answer and a
// correct digest of the body, so that most inputs reach the body and the digest comparison;
// the input's own header lines come after them.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/support/engine_client.h"
#include "fuzz/support/fuzz_support.h"
#include "vorn/statistics_exchange.h"
#include "vorn/strict_json.h"
#include "vorn/testing/repr_digest_test_support.h"

using namespace tabulon;
using namespace tabulon::vorn;
using tabulon::vorn::testing::repr_digest_of;

namespace {

enum Flag : std::uint8_t {
  kCsv = 1,
  kDigestRequired = 2,
  kLinkForbidden = 4,
  kExpect201 = 8,
  kHealthyHeaders = 16,
  kGoodDigest = 32,
};

constexpr std::array<std::uint16_t, 6> kStatuses{200, 201, 204, 409, 410, 503};

std::size_t count_of(const http::HeaderList& headers, std::string_view name) {
  return static_cast<std::size_t>(std::count_if(
      headers.begin(), headers.end(), [&](const http::Header& h) {
        return h.name.size() == name.size() &&
               std::equal(h.name.begin(), h.name.end(), name.begin(), [](char a, char b) {
                 return (a | 0x20) == (b | 0x20);
               });
      }));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t flags = data[0];
  const std::string_view rest = fuzz::as_text(data + 2, size - 2);
  const std::size_t nul = rest.find('\0');
  const std::string_view header_text = rest.substr(0, nul);
  const std::string_view body =
      nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);

  const StatisticsCheck check{
      .expected_status = static_cast<std::uint16_t>((flags & kExpect201) != 0 ? 201 : 200),
      .accept = (flags & kCsv) != 0 ? StatisticsFormat::Csv : StatisticsFormat::Json,
      .digest_required = (flags & kDigestRequired) != 0,
      .link_forbidden = (flags & kLinkForbidden) != 0,
  };
  http::HttpResponse response;
  response.status = kStatuses[data[1] % kStatuses.size()];
  if ((flags & kHealthyHeaders) != 0) {
    response.headers = {{"traceparent", "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01"},
                        {"cache-control", "no-store"},
                        {"vary", "authorization, accept"},
                        {"content-type", std::string(statistics_content_type(check.accept))}};
  }
  if ((flags & kGoodDigest) != 0) response.headers.push_back({"repr-digest", repr_digest_of(body)});
  for (auto& line : fuzz::header_lines(header_text))
    response.headers.push_back({std::move(line.name), std::move(line.value)});
  response.body = SecretBytes(body);
  const http::HeaderList headers = response.headers;
  const std::uint16_t status = response.status;

  auto read = read_statistics_answer(response, fuzz::engine_client(), check);
  if (!read) {
    const EngineClientError& error = read.error();
    if (const auto* protocol = error.as_protocol()) {
      fuzz::check(protocol->status == status, "a protocol failure with another status");
    } else {
      fuzz::check(error.as_problem() != nullptr || error.as_unrecognized_problem() != nullptr ||
                      error.as_transport() != nullptr,
                  "a statistics answer refused as neither protocol, problem nor transport");
    }
    return 0;
  }
  fuzz::check(status == check.expected_status, "an answer accepted with another status");
  fuzz::check(read->media_type == statistics_content_type(check.accept),
              "an answer accepted with another media type");
  fuzz::check(read->body.view() == body, "the body was not kept as received");
  fuzz::check(!read->entity_tag && count_of(headers, "etag") == 0 &&
                  count_of(headers, "location") == 0,
              "an answer accepted with an entity tag or a location");
  fuzz::check(!check.link_forbidden || count_of(headers, "link") == 0,
              "a write answer accepted with a Link");
  fuzz::check(!check.digest_required || read->repr_digest.has_value(),
              "an answer accepted without a required digest");
  if (read->repr_digest) {
    fuzz::check(count_of(headers, "repr-digest") == 1 && *read->repr_digest == repr_digest_of(body),
                "an accepted digest that is not the body's");
  }
  if (check.accept == StatisticsFormat::Json) {
    fuzz::check(parse_strict_json(body).has_value(), "a JSON answer accepted that is not strict");
  }
  return 0;
}
