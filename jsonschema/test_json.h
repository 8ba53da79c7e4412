// Test helper: JSON text to JsonValue through Boost.JSON's lenient parse, so that test data
// with integers beyond 64 bits (read as doubles) loads as it stands.
#pragma once

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <string_view>

#include "platform/json_value.h"

namespace tabulon::jsonschema::testing {

inline JsonValue from_boost(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return JsonValue::null();
    case boost::json::kind::bool_: return JsonValue::boolean(v.get_bool());
    case boost::json::kind::int64: return JsonValue::integer(v.get_int64());
    case boost::json::kind::uint64: return JsonValue::uint(v.get_uint64());
    case boost::json::kind::double_: return JsonValue::number(v.get_double());
    case boost::json::kind::string: return JsonValue::string(std::string(v.get_string()));
    case boost::json::kind::array: {
      JsonArray a;
      for (const auto& e : v.get_array()) a.push_back(from_boost(e));
      return JsonValue::array(std::move(a));
    }
    case boost::json::kind::object: {
      JsonObject o;
      for (const auto& m : v.get_object()) o.push_back({std::string(m.key()), from_boost(m.value())});
      JsonValue out;
      JsonValue::object_from_unsorted(std::move(o), out);
      return out;
    }
  }
  return {};
}

inline JsonValue parse_json(std::string_view text) {
  boost::json::parse_options options;
  options.max_depth = 256;
  return from_boost(boost::json::parse(text, {}, options));
}

}  // namespace tabulon::jsonschema::testing
