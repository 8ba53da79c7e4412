// Test-only: answers of a healthy fake engine, built so that each test changes one thing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "platform/bearer.h"
#include "platform/http_client.h"
#include "platform/secret.h"
#include "platform/url.h"
#include "vorn/config.h"
#include "vorn/error.h"
#include "vorn/problem.h"
#include "vorn/problem_catalogue.h"

namespace tabulon::vorn::testing {

inline constexpr std::string_view kTraceId = "0af7651916cd43dd8448eb211c80319c";
inline constexpr std::string_view kTraceparent =
    "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01";
inline constexpr std::string_view kOtherTraceId = "4bf92f3577b34da6a3ce929d0e0e4736";
inline constexpr std::string_view kEtag = "\"vorn-3f2a\"";
inline constexpr std::string_view kHealthyBody = R"({"status":"ready"})";
// The trace identifier of the healthy answers, as failures carry it.
inline const std::optional<std::string> kTrace = std::string(kTraceId);

// The failure that a registered problem answer of `code` (with kTraceId) gives.
inline EngineClientError registered_failure(EngineProblemCode code) {
  return EngineClientError::problem({.status = problem_code_status(code),
                                     .code = code,
                                     .trace_id = std::string(kTraceId),
                                     .field_path = std::nullopt,
                                     .refusal_or_reason_code = std::nullopt});
}

// A JSON string literal of `text` (quotes, backslashes and control bytes escaped).
inline std::string json_text(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c < 0x20) {
      out.append("\\u00").push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(ch);
    }
  }
  out.push_back('"');
  return out;
}

// An object's members in writing order: the name and the value as raw JSON text.
struct Members {
  std::vector<std::pair<std::string, std::string>> items;

  Members& set(std::string_view name, std::string raw_json) {
    for (auto& [n, v] : items) {
      if (n == name) {
        v = std::move(raw_json);
        return *this;
      }
    }
    items.emplace_back(std::string(name), std::move(raw_json));
    return *this;
  }
  Members& set_text(std::string_view name, std::string_view text) {
    return set(name, json_text(text));
  }
  Members& erase(std::string_view name) {
    std::erase_if(items, [&](const auto& m) { return m.first == name; });
    return *this;
  }
  std::string json() const {
    std::string out = "{";
    for (const auto& [n, v] : items) {
      if (out.size() > 1) out.push_back(',');
      out.append(json_text(n)).append(":").append(v);
    }
    out.push_back('}');
    return out;
  }
};

// The six standard members of a registered problem, exactly as the catalogue fixes them.
inline Members registered_problem(EngineProblemCode code) {
  Members m;
  m.set_text("type", problem_type_uri(code));
  m.set_text("title", problem_code_title(code));
  m.set("status", std::to_string(problem_code_status(code)));
  m.set_text("detail", problem_code_detail(code));
  m.set_text("code", engine_problem_code_name(code));
  m.set_text("traceId", kTraceId);
  return m;
}

// A well-formed problem whose code is outside the catalogue.
inline Members unregistered_problem(std::string_view code, std::uint16_t status) {
  Members m;
  m.set_text("type", problem_type_uri_for_code_text(code));
  m.set_text("title", "Too Many Requests");
  m.set("status", std::to_string(status));
  m.set_text("detail", "Slow down.");
  m.set_text("code", code);
  m.set_text("traceId", kTraceId);
  return m;
}

// Headers of a healthy read answer: canonical traceparent and the media type.
inline http::HeaderList healthy_headers(std::string_view media_type = "application/json") {
  return {{"traceparent", std::string(kTraceparent)},
          {"content-type", std::string(media_type)},
          {"cache-control", "no-store"}};
}

// Headers of a problem answer: traceparent, cache-control no-store, the problem media type.
inline http::HeaderList problem_headers() {
  return {{"traceparent", std::string(kTraceparent)},
          {"cache-control", "no-store"},
          {"content-type", std::string(kProblemMediaType)}};
}

inline http::HttpResponse response_of(std::uint16_t status, http::HeaderList headers,
                                      std::string_view body) {
  http::HttpResponse r;
  r.status = status;
  r.headers = std::move(headers);
  r.body = SecretBytes(body);
  return r;
}

inline http::HttpResponse healthy_response(std::string_view body = kHealthyBody) {
  return response_of(200, healthy_headers(), body);
}

inline http::HttpResponse problem_response(std::uint16_t status, const Members& members) {
  return response_of(status, problem_headers(), members.json());
}

// Header-list edits.
inline http::HeaderList without(http::HeaderList headers, std::string_view name) {
  std::erase_if(headers, [&](const http::Header& h) { return h.name == name; });
  return headers;
}
inline http::HeaderList with(http::HeaderList headers, std::string_view name,
                             std::string_view value) {
  headers.push_back({std::string(name), std::string(value)});
  return headers;
}
inline http::HeaderList replaced(http::HeaderList headers, std::string_view name,
                                 std::string_view value) {
  return with(without(std::move(headers), name), name, value);
}

// ---- loopback answers for the test kit's scriptable server ---------------------------------

// One scripted answer of the fake engine. Headers are written in order, exactly as given.
struct Answer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::string> raw_headers;  // header lines written as they are
  std::string body;
  std::vector<std::string> options;  // further respond options as raw JSON members

  Answer& header(std::string_view name, std::string_view value) {
    headers.emplace_back(std::string(name), std::string(value));
    return *this;
  }
  Answer& drop(std::string_view name) {
    std::erase_if(headers, [&](const auto& h) { return h.first == name; });
    return *this;
  }
  Answer& replace(std::string_view name, std::string_view value) {
    return drop(name).header(name, value);
  }
  Answer& option(std::string_view member_json) {
    options.emplace_back(member_json);
    return *this;
  }

  // The "respond" object of a script rule.
  std::string respond_json() const {
    std::string out = "{\"status\":" + std::to_string(status) + ",\"headers\":[";
    for (std::size_t i = 0; i < headers.size(); ++i) {
      if (i > 0) out.push_back(',');
      out += "[" + json_text(headers[i].first) + "," + json_text(headers[i].second) + "]";
    }
    out += "],\"raw_headers\":[";
    for (std::size_t i = 0; i < raw_headers.size(); ++i) {
      if (i > 0) out.push_back(',');
      out += json_text(raw_headers[i]);
    }
    out += "],\"body\":" + json_text(body);
    for (const auto& o : options) out += "," + o;
    out += "}";
    return out;
  }
};

// A healthy engine read answer: canonical traceparent, the media type, the body.
inline Answer healthy_answer(std::string_view body = kHealthyBody,
                             std::string_view media_type = "application/json") {
  Answer a;
  a.header("traceparent", kTraceparent).header("content-type", media_type);
  a.header("cache-control", "no-store");
  a.body = std::string(body);
  return a;
}

// A problem answer: traceparent, cache-control no-store, the problem media type, the document.
inline Answer problem_answer(int status, const Members& members) {
  Answer a;
  a.status = status;
  a.header("traceparent", kTraceparent).header("cache-control", "no-store");
  a.header("content-type", kProblemMediaType);
  a.body = members.json();
  return a;
}

// A script whose one rule answers every request with `answer`.
inline std::string script_of(const Answer& answer) {
  return "{\"rules\":[{\"respond\":" + answer.respond_json() + "}]}";
}

// An engine client for `base_url` (a loopback URL; nothing is sent unless a test sends).
struct ClientOptions {
  std::uint64_t max_response_bytes = 1 << 20;
  std::shared_ptr<TokenProvider> token_provider{};
  std::chrono::milliseconds request_timeout{5000};
  std::chrono::milliseconds connect_timeout{2000};
  std::optional<SecretBytes> root_certificates{};
};
inline EngineClient make_client(std::string_view base_url, ClientOptions options = {}) {
  auto url = parse_url(base_url);
  if (!url) std::abort();
  EngineClientConfig config;
  config.base_url = std::move(*url);
  config.max_response_bytes = options.max_response_bytes;
  config.token_provider = std::move(options.token_provider);
  config.request_timeout = options.request_timeout;
  config.connect_timeout = options.connect_timeout;
  config.root_certificates = std::move(options.root_certificates);
  auto client = validate_client_config(std::move(config));
  if (!client) std::abort();
  return std::move(*client);
}

inline std::shared_ptr<TokenProvider> static_provider(std::string_view token) {
  auto checked = check_bearer_credential(SecretBytes(token));
  if (!checked) std::abort();
  return std::make_shared<StaticTokenProvider>(std::move(*checked));
}

}  // namespace tabulon::vorn::testing
