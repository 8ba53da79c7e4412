// The engine's answer heads and the answer wrappers around the fuzzed body readers: the read
// road (read_success_response), the probes' status document (read_probe_status), the record
// writes (read_created_record, read_written_record, through check_mutation_response) and the
// actions (read_action_response).
//
// Input: an answer (fuzz::split_answer) whose status line's words after the status pick the
// reader ("read", the default; "read-tagged", a read that expects an entity tag; "probe";
// "create"; "write"; "action"), the format ("ld": JSON-LD), and for "write" the record
// written to (a UUID; the fake engine's first by default).
//
// Properties: the head is judged as the plain rule judges it, check by check with the header
// readers one at a time (status and problem path, trace context, cache headers on writes,
// media type, entity tag, link, location, engine version on reads, the bounded body): the same
// refusal, or an accepted answer with the same findings and body. Past the head, a record refusal is a
// protocol failure with the answer's status and trace id; an accepted record writes back and
// reads again, under the same head, to the same writing; an action's value is the strict
// reader's value of the body, and writes back and reads again to the same value; a probe word
// is the body's only string, and reads back from both shapes of the document.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/support/engine_client.h"
#include "fuzz/support/fuzz_support.h"
#include "platform/json_text.h"
#include "platform/trace_context.h"
#include "vorn/internal/mutation.h"
#include "vorn/internal/transport.h"
#include "vorn/pipeline.h"
#include "vorn/probes.h"
#include "vorn/problem.h"
#include "vorn/record_envelope.h"
#include "vorn/record_writes.h"
#include "vorn/response_checks.h"
#include "vorn/strict_json.h"
#include "vorn/testing/record_writes_test_support.h"
#include "vorn/uri.h"

using namespace tabulon;
using namespace tabulon::vorn;
using K = ProtocolFailureKind;

namespace {

constexpr std::string_view kDefaultRecord = "8f1be199-9f3a-46b7-b477-984206c19cdc";

enum class Road : std::uint8_t { Read, ReadTagged, Probe, Create, Write, Action };
enum class LocationRule : std::uint8_t { ReadForbidden, WriteForbidden, Created };

// What one road asks of an answer's head.
struct Contract {
  bool write = false;  // the write head: any 2xx read past the problem path, cache headers
  std::uint16_t status = 200;
  std::string_view media_type = "application/json";
  bool tag_required = false;
  bool link_allowed = true;
  LocationRule location = LocationRule::ReadForbidden;
};

Contract contract_of(Road road, RecordFormat format) {
  switch (road) {
    case Road::Probe:
      return {};
    case Road::Read:
      return {.media_type = record_media_type(format)};
    case Road::ReadTagged:
      return {.media_type = record_media_type(format), .tag_required = true};
    case Road::Create:
      return {true, 201, record_media_type(format), true, true, LocationRule::Created};
    case Road::Write:
      return {true, 200, record_media_type(format), true, true, LocationRule::WriteForbidden};
    case Road::Action:
      return {true, 200, "application/json", false, false, LocationRule::ReadForbidden};
  }
  return {};
}

const BindingCore& binding() {
  static const BindingCore core =
      testing_writes::person_binding_core(fuzz::engine_client().source());
  return core;
}

struct PlainHead {
  std::string trace_id;
  std::optional<std::string> entity_tag, link, location, engine_version;
  SecretBytes body;
};

std::unexpected<EngineClientError> protocol(std::uint16_t status, K kind,
                                            const std::optional<std::string>& trace) {
  return std::unexpected(EngineClientError::protocol(status, kind, trace));
}

// The head judged with the header readers one at a time, in the contract's order.
std::expected<PlainHead, EngineClientError> plain_head(const http::HttpResponse& answer,
                                                       const Contract& c) {
  const EngineClient& client = fuzz::engine_client();
  const std::uint16_t s = answer.status;
  const auto& headers = answer.headers;
  if (c.write ? s < 200 || s > 299 : s != 200) {
    http::HttpResponse copy = answer;
    return std::unexpected(parse_problem_response(copy, client));
  }
  const auto parsed = find_traceparent_header(headers);
  const std::optional<std::string> trace =
      parsed ? std::optional(parsed->to_string()) : std::nullopt;
  if (c.write && s != c.status) return protocol(s, K::Status, trace);
  if (!trace) return protocol(s, K::TraceContext, std::nullopt);
  const auto exactly = [&](std::string_view name, std::string_view value) {
    const std::string* found = http::find_header(headers, name).single();
    return found != nullptr && http::is_visible_header_text(*found) && *found == value;
  };
  if (c.write && (!exactly("cache-control", "no-store") ||
                  !exactly("vary", "authorization, accept"))) {
    return protocol(s, K::CachePolicy, trace);
  }
  if (!exactly("content-type", c.media_type)) return protocol(s, K::MediaType, trace);

  PlainHead head{*trace, {}, {}, {}, {}, {}};
  auto tag = read_entity_tag_header(s, headers, trace);
  if (!tag) return std::unexpected(tag.error());
  if (tag->has_value() != c.tag_required) return protocol(s, K::EntityTag, trace);
  head.entity_tag = *tag;
  auto link = read_link_header(s, headers, trace);
  if (!link) return std::unexpected(link.error());
  if (link->has_value() && !c.link_allowed) return protocol(s, K::ProfileLink, trace);
  head.link = *link;
  const http::HeaderValues location = http::find_header(headers, "location");
  switch (c.location) {
    case LocationRule::ReadForbidden:
      if (auto read = read_location_header(s, headers, trace); !read) {
        return std::unexpected(read.error());
      } else if (read->has_value()) {
        return protocol(s, K::Location, trace);
      }
      break;
    case LocationRule::WriteForbidden:
      if (location.count != 0) return protocol(s, K::Location, trace);
      break;
    case LocationRule::Created: {
      const std::string base = record_base_path(client);
      const std::string* value = location.single();
      if (value == nullptr || !http::is_visible_header_text(*value) || !value->starts_with(base) ||
          !check_operation_path(std::string_view(*value).substr(base.size()))) {
        return protocol(s, K::Location, trace);
      }
      head.location = *value;
      break;
    }
  }
  // The write checks do not read the engine version.
  if (!c.write) head.engine_version = read_engine_version_header(headers);
  http::HttpResponse copy = answer;
  auto body = read_bounded_body(copy, client, client.max_response_bytes());
  if (!body) return std::unexpected(body.error());
  head.body = std::move(*body);
  return head;
}

void check_same_head(const PlainHead& plain, const std::string& trace_id,
                     const std::optional<std::string>& entity_tag,
                     const std::optional<std::string>& location,
                     const std::optional<std::string>& engine_version) {
  fuzz::check(trace_id == plain.trace_id && entity_tag == plain.entity_tag &&
                  location == plain.location && engine_version == plain.engine_version,
              "an accepted answer with other findings than the plain rule's");
}

bool refused_past_head(const EngineClientError& error, const http::HttpResponse& answer,
                       const PlainHead& head) {
  const auto* p = error.as_protocol();
  return p != nullptr && p->status == answer.status && p->trace_id == head.trace_id;
}

std::optional<std::string> compact(const JsonValue& value) {
  std::string out;
  if (!append_compact_json(value, out)) return std::nullopt;
  return out;
}

void check_record(std::expected<RecordResult, EngineClientError>& record,
                  const http::HttpResponse& answer, const PlainHead& head,
                  const auto& read_again) {
  if (!record) {
    fuzz::check(refused_past_head(record.error(), answer, head),
                "a record refused past the head without its status and trace id");
    return;
  }
  check_same_head(head, record->trace_id, record->entity_tag, record->location,
                  record->engine_version);
  // Written back under the same head, the record reads again to the same writing.
  RecordEnvelope copy = record->envelope;
  const auto written = compact(write_record_envelope(std::move(copy)));
  fuzz::check(written.has_value(), "an accepted record that cannot be written");
  http::HttpResponse again = answer;
  again.body = SecretBytes(*written);
  auto reread = read_again(again);
  fuzz::check(reread.has_value(), "an accepted record refused when written back");
  RecordEnvelope reread_envelope = std::move(reread->envelope);
  fuzz::check(compact(write_record_envelope(std::move(reread_envelope))) == written,
              "an accepted record reads back from its writing to another record");
}

void check_probe(std::string_view body) {
  const auto word = read_probe_status(body);
  const auto plain = parse_strict_json(body);
  if (!word) return;
  fuzz::check(plain.has_value(), "a probe word read from a body the strict reader refuses");
  const JsonValue* only = nullptr;
  if (plain->is_object() && plain->as_object().size() == 1) only = plain->find("status");
  if (plain->is_array() && plain->as_array().size() == 1) only = &plain->as_array()[0];
  fuzz::check(only != nullptr && only->is_string() && only->as_string() == *word,
              "a probe word that is not the document's only status string");
  JsonValue text = JsonValue::string(*word);
  JsonValue object;
  JsonObject members;
  members.push_back({"status", text});
  JsonArray items;
  items.push_back(text);
  fuzz::check(JsonValue::object_from_unsorted(std::move(members), object),
              "a status document that cannot be built");
  for (const JsonValue& shape : {object, JsonValue::array(std::move(items))}) {
    const auto written = compact(shape);
    fuzz::check(written && read_probe_status(*written) == word,
                "a probe word that does not read back from its document");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::AnswerInput input = fuzz::split_answer(fuzz::as_text(data, size));
  Road road = Road::Read;
  RecordFormat format = RecordFormat::Json;
  std::string record_identifier(kDefaultRecord);
  for (const std::string_view word : input.words) {
    if (word == "read-tagged") road = Road::ReadTagged;
    else if (word == "probe") road = Road::Probe;
    else if (word == "create") road = Road::Create;
    else if (word == "write") road = Road::Write;
    else if (word == "action") road = Road::Action;
    else if (word == "ld") format = RecordFormat::JsonLd;
    else if (word.size() == kDefaultRecord.size()) record_identifier = word;
  }
  const EngineClient& client = fuzz::engine_client();
  const Contract contract = contract_of(road, format);
  const http::HttpResponse answer = fuzz::http_response(input);
  const auto head = plain_head(answer, contract);
  http::HttpResponse response = answer;

  switch (road) {
    case Road::Read:
    case Road::ReadTagged:
    case Road::Probe: {
      // The probes' status document is read whatever the head.
      if (road == Road::Probe) check_probe(input.body);
      const auto read =
          read_success_response(response, client, contract.media_type, !contract.tag_required);
      fuzz::check(read.has_value() == head.has_value(),
                  "a read answer judged otherwise than by the plain rule");
      if (!head) {
        fuzz::check(read.error() == head.error(), "a read answer refused for another reason");
        return 0;
      }
      check_same_head(*head, read->trace_id, read->entity_tag, read->location,
                      read->engine_version);
      fuzz::check(read->status == 200 && read->media_type == contract.media_type &&
                      read->link == head->link && read->body.view() == head->body.view(),
                  "a read answer accepted with another status, media type, link or body");
      return 0;
    }
    case Road::Create:
    case Road::Write: {
      const auto read_record = [&](http::HttpResponse& r) {
        return road == Road::Create
                   ? read_created_record(r, client, binding(), format)
                   : read_written_record(r, client, binding(), format, record_identifier);
      };
      auto record = read_record(response);
      if (!head) {
        fuzz::check(!record && record.error() == head.error(),
                    "a write answer's head judged otherwise than by the plain rule");
        return 0;
      }
      check_record(record, answer, *head, read_record);
      return 0;
    }
    case Road::Action: {
      const auto action = read_action_response(response, client);
      if (!head) {
        fuzz::check(!action && action.error() == head.error(),
                    "an action answer's head judged otherwise than by the plain rule");
        return 0;
      }
      const auto value = parse_strict_json(head->body.view());
      if (!value) {
        fuzz::check(!action && action.error() == EngineClientError::protocol(
                                                     answer.status, K::Body, head->trace_id),
                    "an action body the strict reader refuses not refused as a body failure");
        return 0;
      }
      fuzz::check(action && action->status == answer.status &&
                      action->trace_id == head->trace_id && action->value == *value,
                  "an action answer accepted otherwise than the strict reader reads its body");
      const auto written = compact(action->value);
      fuzz::check(written.has_value(), "an accepted action answer's value cannot be written");
      const auto again = parse_strict_json(*written);
      fuzz::check(again && fuzz::same_json(*again, action->value),
                  "an action answer's value does not read back from its writing");
      return 0;
    }
  }
  return 0;
}
