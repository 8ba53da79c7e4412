// Rows of the attachment methods of BaseTabulonClient (included by the class's method table):
// upload and delete check the record identifier, the entity tag, the idempotency key and then
// the format, and run one mutation with the interpreter lock released; download reads the bytes
// one slot holds for a proposal version.
#pragma once

#include <string>
#include <string_view>

#include "platform/secret.h"
#include "platform/try.h"
#include "platform/uuid.h"
#include "python/common/bytes_sink.h"
#include "python/common/method_table.h"
#include "python/vorn/attachments.h"
#include "python/vorn/read_arguments.h"
#include "python/vorn/record_results.h"
#include "python/vorn/results.h"
#include "vorn/attachments.h"
#include "vorn/mutation_values.h"
#include "vorn/response_checks.h"

namespace tabulon::vorn_py::attachment_rows {

// The sentences used when the record identifier or entity tag arguments are refused.
inline constexpr std::string_view kRecordIdentifierInvalid = "record_identifier must be a UUID";
inline constexpr std::string_view kEtagInvalid =
    "etag must be a strong Base Tabulon Engine entity tag";

// What both mutations check, in this order, before the format.
struct MutationArguments {
  // The identifier parsed from its text, so the exchange gets the parsed value rather than the
  // string.
  Uuid record_identifier;
  // The key already validated by make_idempotency_key.
  vorn::IdempotencyKey key;
  // The format parsed from its text.
  vorn::RecordFormat format;
};

// The checks run in a fixed order and the first failure wins. For example, a call with a malformed
// identifier and a weak tag reports only the identifier. The tag is only checked, not stored, so
// callers pass the original etag text to the exchange.
inline std::expected<MutationArguments, ReadFailure> check_mutation_arguments(
    const std::string& record_identifier, const std::string& etag, const SecretBytes& key,
    const std::string& format) {
  // parse_uuid accepts the identifier only in the form it parses; any other text is refused before
  // the tag is looked at.
  const auto id = parse_uuid(record_identifier);
  if (!id) return refused(kRecordIdentifierInvalid);
  if (!vorn::is_strong_engine_tag(etag)) return refused(kEtagInvalid);
  auto checked_key = vorn::make_idempotency_key(key.view());
  if (!checked_key) return refused(vorn::kIdempotencyKeyInvalid);
  // The format is checked last, so an unknown format is reported only when everything else is
  // valid.
  const auto parsed = vorn::parse_record_format(format);
  if (!parsed) return refused(kFormatInvalid);
  return MutationArguments{*id, std::move(*checked_key), *parsed};
}

// No exchange starts unless all four checks pass. Besides the checked values, the exchange is also
// given the etag text and the upload copy that UploadArgument extracted.
inline std::expected<vorn::RecordResult, ReadFailure> upload_attachment(
    const vorn::EngineClient& engine, const vorn::VornAttachmentSlot& slot,
    const std::string& record_identifier, const std::string& etag,
    const vorn::VornAttachmentUpload& upload, const SecretBytes& key, const std::string& format) {
  TABULON_TRY_ASSIGN(auto checked, check_mutation_arguments(record_identifier, etag, key, format));
  return lift(vorn::upload_attachment_request(engine, slot, checked.record_identifier, etag,
                                              upload, checked.key, checked.format));
}

// Uses the same checks as upload, minus the upload object, so both mutations refuse bad arguments
// with the same sentences in the same order.
inline std::expected<vorn::RecordResult, ReadFailure> delete_attachment(
    const vorn::EngineClient& engine, const vorn::VornAttachmentSlot& slot,
    const std::string& record_identifier, const std::string& etag, const SecretBytes& key,
    const std::string& format) {
  TABULON_TRY_ASSIGN(auto checked, check_mutation_arguments(record_identifier, etag, key, format));
  return lift(vorn::delete_attachment_request(engine, slot, checked.record_identifier, etag,
                                              checked.key, checked.format));
}

// A download's answer and the bytes object that received its body when the answer declared
// its length (the one copy of a large body: from the socket's buffer into the result's bytes).
struct Download {
  // The parsed answer of the download exchange.
  vorn::ResponseDocument document;
  // Receives the body bytes when the answer declares a length; body_in_sink says whether it did.
  py::BytesSink sink;
};

// A download checks only the record identifier; it takes no tag, key or format.
inline std::expected<Download, ReadFailure> download_attachment(
    const vorn::EngineClient& engine, const vorn::VornAttachmentSlot& slot,
    const std::string& record_identifier, const std::uint32_t& proposal_version) {
  const auto id = parse_uuid(record_identifier);
  if (!id) return refused(kRecordIdentifierInvalid);
  // The sink must exist before the exchange, which is handed its address. The exchange has
  // finished writing to it before download is moved out.
  Download download;
  TABULON_TRY_ASSIGN(download.document,
                     lift(vorn::download_attachment_request(engine, slot, *id, proposal_version,
                                                            &download.sink)));
  return download;
}

// A body that went to the sink is joined with the document; otherwise the document alone is
// converted.
inline py::Outcome download_to_python(Download download) {
  if (!download.document.body_in_sink) return response_document_to_python(download.document);
  return document_with_body_to_python(download.document, download.sink.take());
}

// The row's argument order must match upload_attachment's parameters after engine and slot.
// `format` can only be given by keyword and defaults to "json".
inline constexpr auto kUploadAttachment =
    py::method<ReadReceiver>(
        "upload_attachment", &upload_attachment, record_result_to_python,
        py::positional<SlotArgument>("slot"), py::positional<py::TextArgument>("record_identifier"),
        py::positional<py::TextArgument>("etag"), py::positional<UploadArgument>("upload"),
        py::positional<py::SecretTextArgument>("idempotency_key"),
        py::keyword_only<FormatArgument>("format", "\"json\""))
        .with_doc(
            "Replace one governed attachment slot with exact bytes. The prepared\n"
            "upload already satisfies the slot's served size and content-type policy.");

// The proposal version is read through Uint32Argument to fill the function's std::uint32_t
// parameter.
inline constexpr auto kDownloadAttachment =
    py::method<ReadReceiver>("download_attachment", &download_attachment, download_to_python,
                             py::positional<SlotArgument>("slot"),
                             py::positional<py::TextArgument>("record_identifier"),
                             py::positional<Uint32Argument>("proposal_version"))
        .with_doc("Read the exact bytes one governed slot holds for one proposal version.");

// Uses the same argument order as upload but without `upload`, so it must stay in step with
// delete_attachment's parameters.
inline constexpr auto kDeleteAttachment =
    py::method<ReadReceiver>(
        "delete_attachment", &delete_attachment, record_result_to_python,
        py::positional<SlotArgument>("slot"), py::positional<py::TextArgument>("record_identifier"),
        py::positional<py::TextArgument>("etag"),
        py::positional<py::SecretTextArgument>("idempotency_key"),
        py::keyword_only<FormatArgument>("format", "\"json\""))
        .with_doc("Empty one governed attachment slot.");

}  // namespace tabulon::vorn_py::attachment_rows
