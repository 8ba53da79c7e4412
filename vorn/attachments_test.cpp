// Attachment uploads, the slot state read out of a record, and the transfer URIs.
#include "vorn/attachments.h"

#include <gtest/gtest.h>

#include <string>

#include "vorn/strict_json.h"

namespace tabulon::vorn {
namespace {

// Fixture slot whose source equals base_client's URL byte for byte, so check_slot passes. The
// 8-byte maximum keeps size boundaries small, and all three routes are open.
VornAttachmentSlot photo_slot() {
  VornAttachmentSlot slot;
  slot.slot_identifier = "photo";
  slot.entity_identifier = "person";
  slot.access_profile = "clerk";
  slot.maximum_bytes = 8;
  slot.content_types = {"image/png", "image/jpeg"};
  slot.can_download = slot.can_upload = slot.can_remove = true;
  slot.tabulon_identifier = "records";
  slot.dataset_identifier = "people";
  slot.record_path = "/v1/records/person";
  slot.source = "https://engine.example/base/";
  return slot;
}

// The response bound of 1024 is above the slot's 8, so a download from this client would be capped
// at min(1024, 8) = 8 bytes.
std::expected<EngineClient, EngineClientError> base_client() {
  EngineClientConfig config;
  config.base_url = *parse_url("https://engine.example/base/");
  config.max_response_bytes = 1024;
  return validate_client_config(std::move(config));
}

// n copies of one byte value; only the size matters to the checks.
AttachmentBytes bytes_of(std::size_t n) {
  return std::make_shared<const std::vector<unsigned char>>(n, 0x42);
}

// Each row breaks one rule. Where a row breaks several, the expected refusal is the earliest
// check, which pins the order NoUploadRoute, Empty, TooLarge, NotMediaType, NotAccepted.
TEST(AttachmentUpload, ChecksRunInOrder) {
  using R = AttachmentUploadRefusal;
  // Only the download route stays open, to show the route check comes before any body or type
  // check.
  VornAttachmentSlot download_only = photo_slot();
  download_only.can_upload = download_only.can_remove = false;
  const VornAttachmentSlot slot = photo_slot();
  // An unset refusal means the upload must succeed. The 127- and 128-byte subtype rows bracket the
  // media-type length rule: 127 passes validation and fails only as unlisted.
  struct Case {
    const char* name;
    const VornAttachmentSlot& slot;
    std::string content_type;
    std::size_t size;
    std::optional<R> refusal;
  } cases[] = {
      {"no upload route beats an empty body and a bad type", download_only, "Image/PNG", 0,
       R::NoUploadRoute},
      {"empty beats a bad type", slot, "image/*", 0, R::Empty},
      {"one byte over the maximum", slot, "image/png", 9, R::TooLarge},
      {"exactly the maximum", slot, "image/png", 8, std::nullopt},
      {"upper case", slot, "image/PNG", 1, R::NotMediaType},
      {"parameter", slot, "image/png; q=1", 1, R::NotMediaType},
      {"wildcard subtype", slot, "image/*", 1, R::NotMediaType},
      {"no slash", slot, "imagepng", 1, R::NotMediaType},
      {"second slash", slot, "image/png/x", 1, R::NotMediaType},
      {"128-byte subtype", slot, "image/" + std::string(128, 'a'), 1, R::NotMediaType},
      {"127-byte subtype, not listed", slot, "image/" + std::string(127, 'a'), 1, R::NotAccepted},
      {"well formed, not listed", slot, "image/gif", 1, R::NotAccepted},
      {"listed", slot, "image/jpeg", 3, std::nullopt},
  };
  // Successful uploads must keep the slot id, the exact content type and the body size.
  for (const Case& c : cases) {
    auto upload = prepare_attachment_upload(c.slot, c.content_type, bytes_of(c.size));
    if (c.refusal) {
      ASSERT_FALSE(upload.has_value()) << c.name;
      EXPECT_EQ(upload.error(), *c.refusal) << c.name;
    } else {
      ASSERT_TRUE(upload.has_value()) << c.name;
      EXPECT_EQ(upload->slot_identifier, "photo");
      EXPECT_EQ(upload->content_type, c.content_type);
      EXPECT_EQ(upload->body->size(), c.size);
    }
  }
  // Content-type matching is byte-exact, not case-folded.
  EXPECT_FALSE(slot_accepts_content_type(slot, "IMAGE/PNG"));
  EXPECT_TRUE(slot_accepts_content_type(slot, "image/png"));
}

// A record holding `member` as the domain data member "photo" (nothing when empty).
RecordEnvelope record_with(const std::string& member) {
  // An empty argument gives domainData {}, so the photo member is absent; otherwise the text is
  // inserted verbatim as the photo member.
  const std::string data = member.empty() ? "{}" : R"({"photo":)" + member + "}";
  auto value = parse_strict_json(
      R"({"data":{"recordIdentifier":"0190c0de-7d4e-7abc-8def-0123456789ab",)"
      R"("revisionIdentifier":"1","domainData":)" + data +
      R"(},"meta":{"tabulonIdentifier":"records","datasetIdentifier":"people",)"
      R"("entityTypeIdentifier":"person"}})");
  EXPECT_TRUE(value.has_value());
  // Parse failures are reported through EXPECT, and a default envelope is returned so the calling
  // test still runs.
  auto envelope = parse_record_envelope(std::move(*value), RecordFormat::Json);
  EXPECT_TRUE(envelope.has_value()) << member;
  return envelope ? std::move(*envelope) : RecordEnvelope{};
}

// 64 lower-case hex digits, the valid sha256 shape.
const std::string kSha(64, 'a');

// Builds the valid ten-member filled state, optionally replacing the first occurrence of one
// substring. The EXPECT_NE reports a pattern that is not in the text.
std::string state_text(const std::string& replace_from = {}, const std::string& replace_to = {}) {
  std::string text = R"({"slotId":"photo","filled":true,"proposalVersion":3,"sha256":")" + kSha +
                     R"(","byteSize":5,"erased":false,"contentType":"image/png",)"
                     R"("uploadedAt":"2025-03-01T10:00:00Z","uploadedBy":"clerk-7",)"
                     R"("verificationStatus":"approved"})";
  if (!replace_from.empty()) {
    const auto at = text.find(replace_from);
    EXPECT_NE(at, std::string::npos) << replace_from;
    text.replace(at, replace_from.size(), replace_to);
  }
  return text;
}

// `n` times U+00E9, two bytes each.
std::string e_acute(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "\xc3\xa9";
  return s;
}

// The six-member erased shape, with a proposal version different from state_text's.
const std::string kErased = R"({"slotId":"photo","filled":true,"proposalVersion":4,"sha256":")" +
                            kSha + R"(","byteSize":5,"erased":true})";

TEST(AttachmentSlotState, ReadsTheThreeShapes) {
  // An absent member and a null member give the two alternatives that are not states.
  EXPECT_EQ(read_attachment_slot_state("photo", record_with("")), AttachmentSlotValue(SlotNotSelected{}));
  EXPECT_EQ(read_attachment_slot_state("photo", record_with("null")), AttachmentSlotValue(SlotEmpty{}));

  auto filled = read_attachment_slot_state("photo", record_with(state_text()));
  ASSERT_TRUE(filled.has_value());
  const auto& state = std::get<AttachmentSlotState>(*filled);
  EXPECT_EQ(state.proposal_version, 3u);
  EXPECT_EQ(state.byte_size, 5u);
  EXPECT_EQ(state.content_type, "image/png");
  EXPECT_EQ(state.verification_status, VerificationStatus::Approved);

  auto erased = read_attachment_slot_state("photo", record_with(kErased));
  ASSERT_TRUE(erased.has_value());
  const auto& gone = std::get<AttachmentSlotState>(*erased);
  EXPECT_TRUE(gone.erased);
  // An erased state leaves every filled-only field unset, yet its JSON form still writes all nine
  // keys, with null for those fields.
  EXPECT_FALSE(gone.content_type || gone.uploaded_at || gone.uploaded_by || gone.verification_status);
  EXPECT_EQ(attachment_slot_value_json(*erased),
            *parse_strict_json(R"({"kind":"filled","value":{"byte_size":5,"content_type":null,)"
                               R"("erased":true,"proposal_version":4,"sha256":")" + kSha +
                               R"(","slot_identifier":"photo","uploaded_at":null,)"
                               R"("uploaded_by":null,"verification_status":null}})"));
}

// Each row changes one thing in an otherwise valid member. Bounds are tested on both sides, e.g.
// proposal version 4294967295 accepted and 4294967296 refused, byte size 16777216 accepted and
// 16777217 refused.
TEST(AttachmentSlotState, EveryBrokenRuleIsAMismatch) {
  // 512 bytes, exactly the uploadedBy limit.
  const std::string b512(512, 'b');
  struct Case {
    const char* name;
    std::string member;
    bool accepted;
  } cases[] = {
      {"filled false", state_text(R"("filled":true)", R"("filled":false)"), false},
      {"other slot id", state_text(R"("slotId":"photo")", R"("slotId":"scan")"), false},
      {"proposal version 0", state_text(R"("proposalVersion":3)", R"("proposalVersion":0)"), false},
      {"proposal version 2^32", state_text(R"("proposalVersion":3)", R"("proposalVersion":4294967296)"), false},
      {"proposal version 2^32 - 1", state_text(R"("proposalVersion":3)", R"("proposalVersion":4294967295)"), true},
      {"proposal version 1.0", state_text(R"("proposalVersion":3)", R"("proposalVersion":1.0)"), false},
      {"sha256 of 63", state_text(kSha, kSha.substr(1)), false},
      {"sha256 upper case", state_text(kSha, "A" + kSha.substr(1)), false},
      {"byte size 0", state_text(R"("byteSize":5)", R"("byteSize":0)"), false},
      {"byte size 16777217", state_text(R"("byteSize":5)", R"("byteSize":16777217)"), false},
      {"byte size 16777216", state_text(R"("byteSize":5)", R"("byteSize":16777216)"), true},
      {"byte size negative", state_text(R"("byteSize":5)", R"("byteSize":-5)"), false},
      {"uploadedAt of 65", state_text("2025-03-01T10:00:00Z", std::string(65, 'x')), false},
      {"uploadedAt with a tab", state_text("2025-03-01T10:00:00Z", "2025\\t03"), false},
      {"uploadedAt with U+0085", state_text("2025-03-01T10:00:00Z", "2025\\u0085"), false},
      {"uploadedBy empty", state_text(R"("clerk-7")", R"("")"), false},
      {"uploadedBy of 512 bytes", state_text("clerk-7", b512), true},
      {"uploadedBy of 513 bytes", state_text("clerk-7", b512 + "b"), false},
      {"uploadedBy of 256 two-byte characters", state_text("clerk-7", e_acute(256)), true},
      {"uploadedBy of 257 two-byte characters", state_text("clerk-7", e_acute(257)), false},
      {"verification capitalised", state_text("approved", "Approved"), false},
      {"media type with parameter", state_text("image/png", "image/png;q=1"), false},
      {"eleventh member", state_text(R"("erased":false)", R"("erased":false,"extra":1)"), false},
      {"a string", R"("photo")", false},
      {"a list", "[]", false},
      {"erased with a content type",
       kErased.substr(0, kErased.size() - 1) + R"(,"contentType":"image/png"})", false},
      {"erased with an extra member", kErased.substr(0, kErased.size() - 1) + R"(,"x":1})", false},
  };
  // The tab and U+0085 rows use JSON escapes, so the control characters exist only after parsing.
  // The erased rows drop kErased's closing brace to append a member.
  for (const Case& c : cases) {
    auto read = read_attachment_slot_state("photo", record_with(c.member));
    EXPECT_EQ(read.has_value(), c.accepted) << c.name;
  }
}

// An upper-case UUID without dashes is printed in canonical lower-case dashed form. The query puts
// proposalVersion before accessProfile and leaves it out for nullopt.
TEST(AttachmentUri, PathAndQueryInOrder) {
  auto client = base_client();
  ASSERT_TRUE(client.has_value());
  const Uuid id = *parse_uuid("0190C0DE7D4E7ABC8DEF0123456789AB");
  VornAttachmentSlot slot = photo_slot();
  EXPECT_EQ(attachment_request_uri(*client, slot, id, 1),
            "https://engine.example/base/v1/records/person/0190c0de-7d4e-7abc-8def-0123456789ab/"
            "attachments/photo?proposalVersion=1&accessProfile=clerk");
  EXPECT_EQ(attachment_request_uri(*client, slot, id, std::nullopt),
            "https://engine.example/base/v1/records/person/0190c0de-7d4e-7abc-8def-0123456789ab/"
            "attachments/photo?accessProfile=clerk");
  // An upper-case path segment fails check_operation_path, and an upper-case profile fails the
  // access-profile check, both as invalid_request.
  slot.record_path = "/v1/records/Person";
  EXPECT_EQ(attachment_request_uri(*client, slot, id, 1).error(),
            EngineClientError::invalid_request(kOperationPathInvalid));
  slot = photo_slot();
  slot.access_profile = "Clerk";
  EXPECT_EQ(attachment_request_uri(*client, slot, id, 1).error(),
            EngineClientError::invalid_request(kAccessProfileInvalid));
}

// Every refusal here comes back before any request is sent, so no transport is involved.
TEST(AttachmentTransfers, ChecksBeforeAnyRequest) {
  auto client = base_client();
  ASSERT_TRUE(client.has_value());
  const Uuid id = *parse_uuid("0190c0de-7d4e-7abc-8def-0123456789ab");
  const std::string tag = "\"vorn-r1-abc\"";
  VornAttachmentSlot download_only = photo_slot();
  download_only.can_upload = download_only.can_remove = false;
  VornAttachmentSlot foreign = download_only;
  // Differs from the client's base URL only by the trailing slash, which is enough to be foreign.
  foreign.source = "https://engine.example/base";  // one byte short
  VornAttachmentSlot scan = photo_slot();
  scan.slot_identifier = "scan";
  // Prepared against photo_slot, so it belongs to slot "photo" and the scan slot refuses it.
  const auto upload = *prepare_attachment_upload(photo_slot(), "image/png", bytes_of(2));
  const auto invalid = [](std::string_view m) { return EngineClientError::invalid_request(m); };
  const IdempotencyKey k = *make_idempotency_key("k");
  const IdempotencyKey key = *make_idempotency_key("key-1");

  EXPECT_EQ(upload_attachment_mutation(*client, foreign, id, tag, upload, k, RecordFormat::Json).error(),
            invalid(kAttachmentSlotForeign));
  EXPECT_EQ(upload_attachment_mutation(*client, download_only, id, tag, upload, k, RecordFormat::Json).error(),
            invalid(kAttachmentRouteMissing));
  EXPECT_EQ(delete_attachment_mutation(*client, download_only, id, tag, k, RecordFormat::Json).error(),
            invalid(kAttachmentRouteMissing));
  EXPECT_EQ(upload_attachment_mutation(*client, scan, id, tag, upload, k, RecordFormat::Json).error(),
            invalid(kAttachmentUploadForOtherSlot));
  // Version 0 on a foreign slot reports foreign, while on a slot with a download route it reports
  // the version rule; check_slot runs before the version check.
  EXPECT_EQ(download_attachment_request(*client, foreign, id, 0).error(), invalid(kAttachmentSlotForeign));
  EXPECT_EQ(download_attachment_request(*client, download_only, id, 0).error(),
            invalid(kAttachmentProposalVersionNotPositive));

  // JsonLd sets accept to its media type, and the headers come in the order content-type,
  // idempotency-key, if-match.
  auto patch = upload_attachment_mutation(*client, photo_slot(), id, tag, upload, key,
                                          RecordFormat::JsonLd);
  ASSERT_TRUE(patch.has_value());
  EXPECT_EQ(patch->method, "PATCH");
  EXPECT_EQ(patch->accept, "application/ld+json");
  ASSERT_EQ(patch->headers.size(), 3u);
  EXPECT_EQ(patch->headers[0].name, "content-type");
  EXPECT_EQ(patch->headers[1].name, "idempotency-key");
  EXPECT_EQ(patch->headers[2].name, "if-match");
  EXPECT_EQ(patch->headers[2].value.view(), tag);
  EXPECT_EQ(patch->shared_body, upload.body);  // the upload's bytes, not a copy
  // The bytes travel only as shared_body; the owned body stays empty.
  EXPECT_FALSE(patch->body);

  auto del = delete_attachment_mutation(*client, photo_slot(), id, tag, key, RecordFormat::Json);
  ASSERT_TRUE(del.has_value());
  EXPECT_EQ(del->method, "DELETE");
  // A delete has no content-type header and no body of either kind, leaving only idempotency-key
  // and if-match.
  ASSERT_EQ(del->headers.size(), 2u);
  EXPECT_EQ(del->headers[0].name, "idempotency-key");
  EXPECT_FALSE(del->body || del->shared_body);
}

}  // namespace
}  // namespace tabulon::vorn
