// GeoJSON answers: the Feature and FeatureCollection readers and their writers. Input: one flags
// byte (bit 0: read as a page, bit 1: the answer carries a Link header), then the body.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/support/fuzz_support.h"
#include "vorn/geojson.h"
#include "vorn/pipeline.h"

using namespace tabulon;
using namespace tabulon::vorn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An empty input has no flags byte, so it ends here before data[0] is read.
  if (size == 0) return 0;
  const bool page = (data[0] & 1) != 0;
  CheckedResponse response;
  response.status = 200;
  response.trace_id = "0af7651916cd43dd8448eb211c80319c";
  // Bit 1 gives the answer a Link header, and both readers must then refuse it, as the checks
  // after a successful read require.
  if ((data[0] & 2) != 0) response.link = "</x>";
  response.body = SecretBytes(fuzz::as_text(data + 1, size - 1));
  // Taken now because response is moved into a reader below and cannot be asked afterwards.
  const bool linked = response.link.has_value();

  if (page) {
    auto read = parse_feature_collection_page(std::move(response));
    if (!read) return 0;
    fuzz::check(!linked, "a GeoJSON page accepted with a Link header");
    // An accepted page holds at most kMaxGeoJsonFeatures features, and its number_returned equals
    // their count.
    fuzz::check(read->page.features.size() <= kMaxGeoJsonFeatures &&
                    read->page.number_returned == read->page.features.size(),
                "a page whose count of features breaks its rules");
    const JsonValue written = geojson_page_to_json(std::move(read->page));
    // Both members are dereferenced without a null check, so the writer must always emit
    // "features" and "numberReturned".
    fuzz::check(written.find("features")->as_array().size() ==
                    written.find("numberReturned")->as_uint(),
                "a written page whose features disagree with numberReturned");
    for (const JsonValue& feature : written.find("features")->as_array()) {
      // Each written feature must read back and write to identical JSON, so writing is a fixed
      // point after one pass even if the first reading normalised something.
      auto again = parse_geojson_feature(feature);
      fuzz::check(again && fuzz::same_json(geojson_feature_to_json(std::move(*again)), feature),
                  "a written feature that does not read back");
    }
    return 0;
  }
  auto read = read_geojson_record_response(std::move(response));
  if (!read) return 0;
  fuzz::check(!linked, "a GeoJSON feature accepted with a Link header");
  const JsonValue written = geojson_feature_to_json(std::move(read->feature));
  // The single-feature path uses the same read-write-read round trip as each feature of a page.
  auto again = parse_geojson_feature(written);
  fuzz::check(again && fuzz::same_json(geojson_feature_to_json(std::move(*again)), written),
              "a written feature that does not read back");
  return 0;
}
