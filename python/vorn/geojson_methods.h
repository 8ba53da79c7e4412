// Rows of the GeoJSON read methods (included by the class's method table): one record as a
// Feature, a FeatureCollection page, and the page a GeoJSON continuation points to.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/try.h"
#include "python/common/method_table.h"
#include "python/vorn/list_methods.h"
#include "python/vorn/read_arguments.h"
#include "python/vorn/record_results.h"
#include "vorn/bbox.h"
#include "vorn/geojson.h"

namespace tabulon::vorn_py::geojson_rows {

// Passed to continue_page as the message for a continuation argument that cannot be read as a
// GeoJSON list continuation.
inline constexpr std::string_view kGeoJsonContinuationInvalid = "GeoJSON continuation is invalid";

using OptionalText = py::OptionalTextArgument;
using Text = py::TextArgument;
using TextList = std::optional<std::vector<std::string>>;

inline auto get_geojson_record(const vorn::EngineClient& engine, const std::string& route,
                               const std::string& identifier, const TextList& select,
                               const std::optional<std::string>& profile)
    -> std::expected<vorn::GeoJsonRecordAnswer, ReadFailure> {
  // The select and access-profile steps of the record reads; GeoJSON has no format step.
  TABULON_TRY_ASSIGN(auto options, read_options_from_arguments("json", select, profile));
  // lift carries the engine request's outcome into this function's expected type.
  return lift(vorn::get_geojson_record_request(engine, route, identifier, options));
}

// The parameters after engine follow the argument rows of kListGeoJsonRecords in the same order.
inline auto list_geojson_records(const vorn::EngineClient& engine, const std::string& route,
                                 const std::optional<std::uint32_t>& top, const TextList& select,
                                 const std::optional<std::string>& profile,
                                 const std::optional<std::string>& filter,
                                 const std::optional<std::string>& orderby,
                                 const std::optional<bool>& count,
                                 const std::optional<BoundingBoxTexts>& bbox)
    -> std::expected<vorn::GeoJsonPageResult, ReadFailure> {
  // Uses the shared list option builder with the format fixed to "json". A refusal there returns
  // before the bbox is checked.
  TABULON_TRY_ASSIGN(auto options,
                     list_rows::list_options_from_arguments(top, select, profile, "json", filter,
                                                            orderby, count));
  // The bbox is checked only when it is given. Its four texts are passed in west, south, east,
  // north order, and a refused box returns before any request is sent.
  if (bbox) {
    auto box = vorn::check_bbox_argument(bbox->west, bbox->south, bbox->east, bbox->north);
    if (!box) return refused(box.error());
    options.bbox = std::move(*box);
  }
  return lift(vorn::list_geojson_records_request(engine, route, options));
}

// Decodes the continuation with read_geojson_projection, rebuilds a GeoJSON continuation from it
// and then requests the next page.
inline auto continue_geojson_list(const vorn::EngineClient& engine,
                                  const AnyJsonArgument::Value& argument) {
  return list_rows::continue_page(
      engine, argument, kGeoJsonContinuationInvalid, vorn::read_geojson_projection,
      [](vorn::ListContinuation decoded) {
        // The GeoJSON continuation is rebuilt from only the decoded route, skiptoken and
        // access_profile.
        return vorn::geojson_continuation_from_projection(std::move(decoded.route),
                                                          std::move(decoded.skiptoken),
                                                          std::move(decoded.access_profile));
      },
      vorn::continue_geojson_list_request);
}

// Two positional texts come first, then keyword-only select and access_profile. This order matches
// the parameters of get_geojson_record after engine.
inline constexpr auto kGetGeoJsonRecord = py::method<ReadReceiver>(
    "get_geojson_record", &get_geojson_record, geojson_record_to_python,
    py::positional<Text>("entity_route"), py::positional<Text>("record_identifier"),
    py::keyword_only<SelectArgument>("select"), py::keyword_only<OptionalText>("access_profile"));

// After the positional route every argument is keyword-only, so callers name top, filter, bbox and
// the rest.
inline constexpr auto kListGeoJsonRecords = py::method<ReadReceiver>(
    "list_geojson_records", &list_geojson_records, geojson_page_to_python,
    py::positional<Text>("entity_route"), py::keyword_only<OptionalUint32Argument>("top"),
    py::keyword_only<SelectArgument>("select"), py::keyword_only<OptionalText>("access_profile"),
    py::keyword_only<OptionalText>("filter"), py::keyword_only<OptionalText>("orderby"),
    py::keyword_only<OptionalBoolArgument>("count"), py::keyword_only<BboxArgument>("bbox"));

// The continuation is accepted as any JSON value and is checked only when continue_page decodes
// it.
inline constexpr auto kContinueGeoJsonList = py::method<ReadReceiver>(
    "continue_geojson_list", &continue_geojson_list, geojson_page_to_python,
    py::positional<AnyJsonArgument>("continuation"));

}  // namespace tabulon::vorn_py::geojson_rows
