// The contract reader: the engine's self-description, read strictly and within bounds into
// VornMetadata.
//
// Unlike every other document the client reads, the contract may carry members the client does
// not name: they are ignored at every level. Everything the client does name is checked, and the
// first broken rule refuses the whole document with one ContractReadError code.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>

#include "platform/json_value.h"
#include "vorn/config.h"
#include "vorn/contract_model.h"
#include "vorn/error.h"

namespace tabulon::vorn {

inline constexpr std::size_t kMaxContractBytes = 8388608;
inline constexpr std::size_t kMaxContractDepth = 32;
inline constexpr std::size_t kMaxContractValues = 524288;

// The whole document from its body bytes.
std::expected<ContractDocument, ContractReadError> parse_contract_document(std::string_view body);

// The depth and count walk over a built value: depth above 32, a 524,289th value, a string or
// member name over 65,536 bytes, or a container over 16,384 entries gives ResourceBound.
// `values` counts the values visited so far.
std::expected<void, ContractReadError> check_json_bounds(const JsonValue& value,
                                                         std::size_t depth, std::size_t& values);

// The contract GET's body made into VornMetadata bound to the client's source text; a refusal
// is a protocol failure of kind body, status 200, with the response's trace identifier and the
// ContractReadError code as its detail.
std::expected<VornMetadata, EngineClientError> read_contract_response(
    std::string_view source, std::string_view body, std::string trace_id,
    std::optional<std::string> entity_tag);

// GET v1/tabulon (with `accessProfile` when given), checked as every JSON document read, then
// read_contract_response.
std::expected<VornMetadata, EngineClientError> tabulon_contract_request(
    const EngineClient& client, std::optional<std::string_view> access_profile);

}  // namespace tabulon::vorn
