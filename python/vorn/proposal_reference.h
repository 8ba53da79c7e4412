// The reference of one retained request proposal in a request-history page: the request
// entity, the request identifier (a UUID in any of its usual text forms) and the proposal
// version. Both page lookups (a proposal, an application) check and find it the same way.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "platform/uuid.h"

namespace tabulon::vorn_py {

inline constexpr std::string_view kRequestIdentifierNotUuid = "request_identifier must be a UUID";
inline constexpr std::string_view kProposalVersionOutOfRange =
    "proposal_version must be 1 through 4294967295";

using tabulon::Uuid;

// 32 hex digits; the 36-character hyphenated form; that form in braces; or "urn:uuid:" (its
// letters in either case) and that form. Hex digits in either case.
inline std::optional<Uuid> parse_uuid_text(std::string_view text) noexcept {
  return tabulon::parse_uuid(text);
}

// The first proposal of `proposals` (in page order) with that request entity (byte for byte),
// request identifier (as a 128-bit value) and version; none when no proposal matches; or the
// message of the first part that breaks its form (the identifier is checked first).
// `Proposal` has request_entity_id, request_id (Uuid) and proposal_version.
template <class Proposal>
std::expected<std::optional<Proposal>, std::string_view> check_proposal_reference(
    std::span<const Proposal> proposals, std::string_view request_entity_identifier,
    std::string_view request_identifier, std::uint64_t proposal_version) {
  const auto uuid = parse_uuid_text(request_identifier);
  if (!uuid) return std::unexpected(kRequestIdentifierNotUuid);
  if (proposal_version < 1 || proposal_version > 4294967295u)
    return std::unexpected(kProposalVersionOutOfRange);
  for (const Proposal& proposal : proposals) {
    if (proposal.request_entity_id == request_entity_identifier &&
        proposal.request_id == *uuid && proposal.proposal_version == proposal_version)
      return std::optional<Proposal>(proposal);
  }
  return std::optional<Proposal>();
}

}  // namespace tabulon::vorn_py
