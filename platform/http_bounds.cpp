// The pure parts of the HTTP client: transport failure texts, response header bounds and the
// bounded body.
#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/http_client.h"

namespace tabulon::http {

std::string_view transport_failure_text(TransportFailureKind kind) noexcept {
  switch (kind) {
    case TransportFailureKind::Connect:
      return "connection setup failed";
    case TransportFailureKind::Timeout:
      return "the configured timeout elapsed";
    case TransportFailureKind::Exchange:
      return "the exchange failed";
    case TransportFailureKind::ResponseTooLarge:
      return "the response body exceeded the configured maximum";
  }
  std::unreachable();
}

HeaderBoundsCheck check_response_header_bounds(std::span<const Header> headers) noexcept {
  std::size_t count = 0;
  std::size_t total = 0;
  for (const auto& header : headers) {
    if (++count > kMaxResponseHeaderValues) return HeaderBoundsCheck::TooManyValues;
    const std::size_t size = header.name.size() + header.value.size();
    if (size > kMaxResponseHeaderBytes - total) return HeaderBoundsCheck::TooLarge;
    total += size;
  }
  return HeaderBoundsCheck::WithinBounds;
}

BoundedBody::BoundedBody(std::uint64_t bound) : bound_(bound) {}

std::optional<BodyReadError> BoundedBody::declare_length(std::uint64_t declared) noexcept {
  if (declared > bound_) return BodyReadError::DeclaredTooLarge;
  declared_ = declared;
  return std::nullopt;
}

void BoundedBody::reserve_declared_length(BodySink* sink) {
  if (sink != nullptr && declared_ > 0) {
    sink_memory_ = sink->receive(declared_);
    if (sink_memory_.size() == declared_) return;
    sink_memory_ = {};
  }
  bytes_.reserve(static_cast<std::size_t>(declared_));
}

void BoundedBody::leave_sink() {
  const std::span<char> held = std::exchange(sink_memory_, {});
  bytes_.reserve(static_cast<std::size_t>(std::max(total_, declared_)));
  bytes_.append(std::string_view(held.data(), static_cast<std::size_t>(total_)));
}

SecretBytes BoundedBody::take() {
  if (received_into_sink()) return SecretBytes();
  if (!sink_memory_.empty()) leave_sink();
  return std::move(bytes_);
}

std::optional<BodyReadError> BoundedBody::append(std::span<const char> frame) {
  if (frame.empty()) return std::nullopt;
  const std::uint64_t n = frame.size();
  if (n > UINT64_MAX - total_) return BodyReadError::LengthOverflow;
  if (total_ + n > bound_) return BodyReadError::ReadTooLarge;
  if (!sink_memory_.empty()) {
    if (n <= sink_memory_.size() - total_) {
      std::memcpy(sink_memory_.data() + total_, frame.data(), frame.size());
      total_ += n;
      return std::nullopt;
    }
    leave_sink();
  }
  const std::uint64_t needed = total_ + n;
  if (needed > bytes_.capacity()) {
    // The buffer grows as bytes arrive: to at most what has arrived plus a step (the larger of
    // kGrowthStep and what has arrived, so copying stays linear), and never past a declared
    // length, so a length that announces far more than is sent allocates nothing for it.
    const std::uint64_t step = std::max<std::uint64_t>(kGrowthStep, total_);
    std::uint64_t target = total_ + step;
    if (declared_ >= needed) target = std::min(target, declared_);
    // Once an eighth of a declared length has arrived, the buffer takes the whole length at
    // once: a large body is then copied and wiped a few times less, and what an answer can make
    // the client hold stays within eight times what it sent.
    if (declared_ >= needed && declared_ / kDeclaredReach <= needed) target = declared_;
    target = std::max(std::min(target, bound_), needed);
    bytes_.reserve(static_cast<std::size_t>(target));
  }
  bytes_.append(std::string_view(frame.data(), frame.size()));
  total_ += n;
  return std::nullopt;
}

TransportFailureKind body_read_failure_kind(BodyReadError error, bool deadline_expired) noexcept {
  if (error != BodyReadError::StreamFailed) return TransportFailureKind::ResponseTooLarge;
  return deadline_expired ? TransportFailureKind::Timeout : TransportFailureKind::Exchange;
}

std::string_view http_client_build_error_text(HttpClientBuildError error) noexcept {
  switch (error) {
    case HttpClientBuildError::BundleTooLarge:
      return "the pinned certificate authority bundle exceeds the accepted byte bound";
    case HttpClientBuildError::BundleNotPem:
      return "the pinned certificate authority bundle is not readable PEM";
    case HttpClientBuildError::NoCertificate:
      return "the pinned certificate authority bundle carries no certificate";
    case HttpClientBuildError::TooManyCertificates:
      return "the pinned certificate authority bundle carries too many certificates";
    case HttpClientBuildError::OptionsNotUsable:
      return "the outbound client options are not usable";
  }
  std::unreachable();
}

std::uint64_t response_body_bound(const HttpRequest& request, std::uint16_t status) noexcept {
  if (const auto listed = request.status_body_bounds.find(status)) return *listed;
  const std::uint64_t error_bound = request.max_error_body_bytes.value_or(request.max_body_bytes);
  if (!request.status_body_bounds.empty()) return error_bound;
  return status >= 200 && status <= 299 ? request.max_body_bytes : error_bound;
}

bool response_headers_out_of_bounds(const HttpResponse& response) noexcept {
  return response.header_bounds != HeaderBoundsCheck::WithinBounds ||
         check_response_header_bounds(response.headers) != HeaderBoundsCheck::WithinBounds;
}

std::optional<TransportFailureKind> bounded_body_failure(const HttpResponse& response,
                                                         std::uint64_t bound) noexcept {
  if (response.body.size() > bound ||
      response.body_failure == TransportFailureKind::ResponseTooLarge) {
    return TransportFailureKind::ResponseTooLarge;
  }
  if (response.body_failure) {
    return *response.body_failure == TransportFailureKind::Timeout
               ? TransportFailureKind::Timeout
               : TransportFailureKind::Exchange;
  }
  return std::nullopt;
}

}  // namespace tabulon::http
