#include "vorn/action_inputs.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "jsonschema/jsonschema.h"
#include "platform/canonical_json.h"
#include "platform/secret.h"
#include "platform/try.h"
#include "platform/uuid.h"
#include "vorn/mutation_values.h"
#include "vorn/rfc3339.h"

namespace tabulon::vorn {

namespace {

using E = ActionError;

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view text) { return std::all_of(text.begin(), text.end(), is_digit); }

// An integer parameter of a field type: a member holding a non-negative integer (never a
// floating-point number); anything else counts as missing.
std::optional<std::uint64_t> integer_parameter(const JsonValue& field_type, std::string_view name) {
  const JsonValue* member = field_type.find(name);
  if (member == nullptr || !member->is_uint()) return std::nullopt;
  return member->as_uint();
}

// Unicode scalar values of a UTF-8 text: the bytes that are not continuation bytes.
std::uint64_t character_count(std::string_view text) {
  return static_cast<std::uint64_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

constexpr std::size_t kMaxContainerLevel = 125;
constexpr std::size_t kMaxScalarLevel = 126;

// Finite numbers, integers exact as doubles, and the depth bound of the action body.
bool in_value_domain(const JsonValue& value, std::size_t level) {
  switch (value.kind()) {
    case JsonValue::Kind::Array:
      if (level > kMaxContainerLevel) return false;
      for (const JsonValue& element : value.as_array())
        if (!in_value_domain(element, level + 1)) return false;
      return true;
    case JsonValue::Kind::Object:
      if (level > kMaxContainerLevel) return false;
      for (const JsonMember& member : value.as_object())
        if (!in_value_domain(member.value, level + 1)) return false;
      return true;
    case JsonValue::Kind::Double:
      return level <= kMaxScalarLevel && std::isfinite(value.as_double());
    case JsonValue::Kind::UInt:
    case JsonValue::Kind::NegInt:
      return level <= kMaxScalarLevel && canonical_check_integers(value).has_value();
    default:
      return level <= kMaxScalarLevel;
  }
}

bool check_int64(const JsonValue& value) {
  if (value.is_neg_int()) return true;
  return value.is_uint() &&
         value.as_uint() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

bool check_uuid_text(const JsonValue& value) {
  return value.is_string() && parse_canonical_uuid(value.as_string()).has_value();
}

bool check_kind(const JsonValue& value, const JsonValue& field_type) {
  if (!field_type.is_object()) return false;
  const JsonValue* type = field_type.find("type");
  if (type == nullptr || !type->is_string()) return false;
  const std::string_view kind = type->as_string();
  if (kind == "text") return check_text_length(value, field_type);
  if (kind == "string") return check_string_length(value, field_type);
  if (kind == "int64") return check_int64(value);
  if (kind == "boolean") return value.is_bool();
  if (kind == "decimal") return check_decimal_input(value, field_type);
  if (kind == "date") return check_calendar_date(value);
  if (kind == "uuid" || kind == "reference") return check_uuid_text(value);
  if (kind == "timestamp") return check_timestamp_input(value);
  if (kind == "structured") return check_structured_input(value, field_type);
  if (kind == "crs84-point") return check_point_input(value, field_type);
  if (kind == "vocabulary-code") return is_vocabulary_value(value, field_type);
  return false;
}

const ImmediateActionInput* declared_input(const VornImmediateActionBinding& binding,
                                           std::string_view name) {
  const auto at = std::find_if(binding.inputs.begin(), binding.inputs.end(),
                               [&](const ImmediateActionInput& input) { return input.api_name == name; });
  return at == binding.inputs.end() ? nullptr : &*at;
}

// The names an input object may hold, ascending, each once.
std::expected<std::vector<std::string_view>, ActionError> allowed_names(
    const VornImmediateActionBinding& binding, ActionInputScope scope) {
  std::vector<std::string_view> names;
  if (scope == ActionInputScope::ConditionInputs) {
    for (const std::string& key : binding.required_condition_keys) {
      const bool referenced = std::any_of(
          binding.reference_inputs.begin(), binding.reference_inputs.end(),
          [&](const ContractReferenceInput& reference) { return reference.api_name == key; });
      if (!referenced) return std::unexpected(E::InputTypeOrBounds);
      names.push_back(key);
    }
  } else {
    for (const ImmediateActionInput& input : binding.inputs) names.push_back(input.api_name);
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

bool within(double low, double x, double high) { return low <= x && x <= high; }

}  // namespace

std::string_view action_error_message(ActionError error) noexcept {
  switch (error) {
    case E::UnknownInputMember:
      return "the Base Tabulon Engine action input object contains an unknown field";
    case E::MissingRequiredInput:
      return "the Base Tabulon Engine action input object is missing a required field";
    case E::InputTypeOrBounds:
      return "a Base Tabulon Engine action input does not match its declared type and bounds";
    case E::NoTargetConditionExchange:
      return "the Base Tabulon Engine action has no target-condition exchange";
    case E::TargetInputsMismatch:
      return "the Base Tabulon Engine action target inputs do not match its declared conditions";
    case E::ForeignTargetConditions:
      return "the Base Tabulon Engine action target conditions belong to another selected action";
    case E::BodyOverByteBound:
      return "the Base Tabulon Engine action body exceeds its declared byte bound";
    case E::BodyNotEncodable:
      return "the Base Tabulon Engine action body could not be encoded";
    case E::ResponseMismatch:
      return "the Base Tabulon Engine action response does not match the selected action";
  }
  std::unreachable();
}

std::expected<void, ActionError> validate_action_input(const VornImmediateActionBinding& binding,
                                                       const JsonValue& inputs,
                                                       ActionInputScope scope) {
  if (!inputs.is_object()) return std::unexpected(E::InputTypeOrBounds);
  TABULON_TRY_ASSIGN(auto names, allowed_names(binding, scope));
  for (const JsonMember& member : inputs.as_object())
    if (!std::binary_search(names.begin(), names.end(), std::string_view(member.name)))
      return std::unexpected(E::UnknownInputMember);
  for (const std::string_view name : names) {
    const ImmediateActionInput* declared = declared_input(binding, name);
    if (declared == nullptr) return std::unexpected(E::InputTypeOrBounds);
    const bool required = scope == ActionInputScope::ConditionInputs || declared->required;
    const JsonValue* value = inputs.find(name);
    if (value == nullptr) {
      if (required) return std::unexpected(E::MissingRequiredInput);
      continue;
    }
    if (value->is_null()) {
      if (declared->nullable) continue;
      return std::unexpected(E::InputTypeOrBounds);
    }
    if (!in_value_domain(*value, 1)) return std::unexpected(E::InputTypeOrBounds);
    if (value->is_string() && binding.maximum_input_string_bytes &&
        value->as_string().size() > *binding.maximum_input_string_bytes)
      return std::unexpected(E::InputTypeOrBounds);
    if (!check_kind(*value, declared->field_type)) return std::unexpected(E::InputTypeOrBounds);
  }
  return {};
}

bool check_text_length(const JsonValue& value, const JsonValue& field_type) {
  const auto maximum = integer_parameter(field_type, "maximumLength");
  return value.is_string() && maximum && character_count(value.as_string()) <= *maximum;
}

bool check_string_length(const JsonValue& value, const JsonValue& field_type) {
  if (!check_text_length(value, field_type)) return false;
  return character_count(value.as_string()) >= integer_parameter(field_type, "minimumLength").value_or(0);
}

std::optional<ScaledDecimal> parse_scaled_decimal(std::string_view text, std::uint64_t precision,
                                             std::uint64_t scale) noexcept {
  if (precision < 1 || precision > 38 || scale > precision) return std::nullopt;
  if (text.starts_with('+')) return std::nullopt;
  const bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  const std::size_t dot = text.find('.');
  const std::string_view integer = text.substr(0, dot);
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  if (integer.empty() || !all_digits(integer)) return std::nullopt;
  if (integer.size() > 1 && (integer.front() == '0' || integer.size() > precision - scale))
    return std::nullopt;
  if (integer.size() == 1 && integer.front() != '0' && precision <= scale) return std::nullopt;
  if (scale == 0 ? dot != std::string_view::npos
                 : (dot == std::string_view::npos || fraction.size() != scale || !all_digits(fraction)))
    return std::nullopt;
  // At most 38 digits: below 10^38, well within 128 bits.
  ScaledDecimal result = 0;
  for (const std::string_view part : {integer, fraction})
    for (const char c : part) result = result * 10 + (c - '0');
  if (negative && result == 0) return std::nullopt;
  return negative ? -result : result;
}

bool check_decimal_input(const JsonValue& value, const JsonValue& field_type) {
  const auto precision = integer_parameter(field_type, "precision");
  const auto scale = integer_parameter(field_type, "scale");
  if (!value.is_string() || !precision || !scale) return false;
  const auto scaled = parse_scaled_decimal(value.as_string(), *precision, *scale);
  if (!scaled) return false;
  const auto bound = [&](std::string_view name, auto&& holds) {
    const JsonValue* member = field_type.find(name);
    if (member == nullptr || !member->is_string()) return true;  // other types are ignored
    const auto limit = parse_scaled_decimal(member->as_string(), *precision, *scale);
    return limit && holds(*limit);
  };
  return bound("minimum", [&](ScaledDecimal low) { return *scaled >= low; }) &&
         bound("maximum", [&](ScaledDecimal high) { return *scaled <= high; });
}

bool check_calendar_date(const JsonValue& value) {
  if (!value.is_string()) return false;
  const std::string_view text = value.as_string();
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  const auto number = [&](std::size_t at, std::size_t count) -> std::optional<unsigned> {
    const std::string_view digits = text.substr(at, count);
    if (!all_digits(digits)) return std::nullopt;
    unsigned n = 0;
    for (const char c : digits) n = n * 10 + static_cast<unsigned>(c - '0');
    return n;
  };
  const auto year = number(0, 4), month = number(5, 2), day = number(8, 2);
  if (!year || !month || !day || *year < 1 || *month < 1 || *month > 12 || *day < 1) return false;
  constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  return *day <= (*month == 2 && leap ? 29u : kDays[*month - 1]);
}

bool check_timestamp_input(const JsonValue& value) {
  if (!value.is_string()) return false;
  // The strict reading: "T" and "Z" in capitals only.
  const std::string_view text = value.as_string();
  return parse_rfc3339(text).has_value() && text[10] == 'T' && text.back() != 'z';
}

bool check_structured_input(const JsonValue& value, const JsonValue& field_type) {
  const auto maximum = integer_parameter(field_type, "maximumBytes");
  const JsonValue* schema = field_type.find("schema");
  if (!maximum || schema == nullptr) return false;
  if (!canonical_check_integers(value)) return false;
  std::string canonical;
  if (!canonical_encode(value, canonical) || canonical.size() > *maximum) return false;
  // References resolve inside the schema and the bundled meta-schemas only: nothing is
  // fetched, and a schema naming another document does not compile and so accepts nothing.
  auto compiled = jsonschema::compile(*schema);
  return compiled && jsonschema::validate(**compiled, value).has_value();
}

CoordinateCheck check_decimal_in_range(std::string_view text, std::uint64_t precision,
                                       double minimum, double maximum) noexcept {
  if (text.empty() || text.front() == '+') return {};
  if (text.find_first_of("eE") != std::string_view::npos) return {};
  std::string_view rest = text;
  if (rest.starts_with('-')) rest.remove_prefix(1);
  const std::size_t dot = rest.find('.');
  const std::string_view integer = rest.substr(0, dot);
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  if (integer.empty() || !all_digits(integer) || !all_digits(fraction)) return {};
  if (fraction.size() > precision) return {};
  if (integer.size() > 1 && integer.front() == '0') return {};
  // The plain form read in full; "12." reads as "12".
  const std::string_view number = dot == std::string_view::npos || !fraction.empty()
                                      ? text
                                      : text.substr(0, text.size() - 1);
  double x = 0;
  const auto [end, error] =
      std::from_chars(number.data(), number.data() + number.size(), x, std::chars_format::fixed);
  if (error != std::errc() || end != number.data() + number.size()) return {};
  return {minimum <= x && x <= maximum, x};
}

CoordinateCheck check_number_in_range(const JsonValue& value, std::uint64_t precision,
                                      double minimum, double maximum) {
  if (!value.is_number()) return {};
  SecretBytes text;
  if (!append_mutation_json(value, text)) return {};
  return check_decimal_in_range(text.view(), precision, minimum, maximum);
}

std::array<CoordinateCheck, 4> check_bbox_members(const JsonValue& bbox,
                                                  std::uint64_t precision) noexcept {
  struct Corner {
    std::string_view name;
    double limit;
  };
  static constexpr Corner kCorners[] = {{"west", 180}, {"south", 90}, {"east", 180}, {"north", 90}};
  std::array<CoordinateCheck, 4> corners{};
  for (std::size_t i = 0; i < corners.size(); ++i) {
    const JsonValue* member = bbox.find(kCorners[i].name);
    if (member != nullptr && member->is_string())
      corners[i] = check_decimal_in_range(member->as_string(), precision, -kCorners[i].limit,
                                          kCorners[i].limit);
  }
  return corners;
}

bool check_point_input(const JsonValue& value, const JsonValue& field_type) {
  const auto precision = integer_parameter(field_type, "precision");
  if (!precision || *precision > 9) return false;
  if (!value.is_object() || value.as_object().size() != 2) return false;
  const JsonValue* type = value.find("type");
  const JsonValue* coordinates = value.find("coordinates");
  if (type == nullptr || !type->is_string() || type->as_string() != "Point" ||
      coordinates == nullptr || !coordinates->is_array() || coordinates->as_array().size() != 2)
    return false;
  const auto longitude = check_number_in_range(coordinates->as_array()[0], *precision, -180, 180);
  const auto latitude = check_number_in_range(coordinates->as_array()[1], *precision, -90, 90);
  if (!longitude.ok || !latitude.ok) return false;
  const JsonValue* bbox = field_type.find("bbox");
  if (bbox == nullptr) return true;
  if (!bbox->is_object()) return false;
  const auto [west, south, east, north] = check_bbox_members(*bbox, *precision);
  if (!west.ok || !south.ok || !east.ok || !north.ok) return false;
  return within(west.value, longitude.value, east.value) &&
         within(south.value, latitude.value, north.value);
}

bool is_vocabulary_value(const JsonValue& value, const JsonValue& field_type) {
  const JsonValue* values = field_type.find("values");
  if (!value.is_string() || values == nullptr || !values->is_array() || values->as_array().empty())
    return false;
  return std::any_of(values->as_array().begin(), values->as_array().end(), [&](const JsonValue& v) {
    return v.is_string() && v.as_string() == value.as_string();
  });
}

}  // namespace tabulon::vorn
