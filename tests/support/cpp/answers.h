// Test-only: scripted answers for the test kit's loopback server, built so that each test
// changes one thing: JSON texts and objects, header lists, and the respond objects of scripts.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http_client.h"
#include "platform/secret.h"

namespace tabulon::testkit {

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

// Header-list edits.
// A response as the HTTP client would deliver it: status, header lines and a whole body.
inline http::HttpResponse response_of(std::uint16_t status, http::HeaderList headers,
                                      std::string_view body) {
  http::HttpResponse r;
  r.status = status;
  r.headers = std::move(headers);
  r.body = SecretBytes(body);
  return r;
}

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

// One scripted answer. Headers are written in order, exactly as given.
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

// A script whose one rule answers every request with `answer`.
inline std::string script_of(const Answer& answer) {
  return "{\"rules\":[{\"respond\":" + answer.respond_json() + "}]}";
}

// A script of rules tried in order, each answering its first `times` requests.
inline std::string script_of(std::initializer_list<std::pair<Answer, int>> rules) {
  std::string out = "{\"rules\":[";
  for (const auto& [answer, times] : rules) {
    if (out.back() == '}') out.push_back(',');
    out += "{\"times\":" + std::to_string(times) + ",\"respond\":" + answer.respond_json() + "}";
  }
  return out + "]}";
}

}  // namespace tabulon::testkit
