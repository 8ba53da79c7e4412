// Rows of the ingestion methods of BaseTabulonClient (included by the class's method table).
// Each checks its arguments in its documented order, then runs one exchange with the
// interpreter lock released.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "python/common/method_table.h"
#include "python/vorn/read_arguments.h"
#include "vorn/ingestion.h"

namespace tabulon::vorn_py::ingestion_rows {

// A VornIngestionChunk (or subclass): its shared contents, read with the lock held.
struct ChunkArgument {
  using Value = std::shared_ptr<const vorn::IngestionChunk>;
  // Reads the Python argument into a new share of the chunk.
  static py::Expected<Value> extract(PyObject* slot, const char* parameter);
};

// Either the vorn answer, with its value and trace id, or the ReadFailure that refused an argument
// or the exchange.
template <class T>
using Answer = std::expected<vorn::IngestionAnswer<T>, ReadFailure>;

// `request` is the parsed JSON of the Python argument. It can carry its own parse error, which is
// reported before the mapping is checked.
Answer<vorn::IngestionRun> create_ingestion_run(const vorn::EngineClient& engine,
                                                const std::string& route,
                                                const AnyJsonArgument::Value& request);
// Every filter is optional, and `profile` comes from the access_profile keyword.
Answer<vorn::IngestionRunPage> list_ingestion_runs(const vorn::EngineClient& engine,
                                                   const std::string& route,
                                                   const std::optional<std::uint32_t>& limit,
                                                   const std::optional<std::string>& after,
                                                   const std::optional<std::string>& status,
                                                   const std::optional<std::string>& input_digest,
                                                   const std::optional<std::string>& profile);
// run_id is text that is parsed as a UUID before any exchange.
Answer<vorn::IngestionRun> read_ingestion_run(const vorn::EngineClient& engine,
                                              const std::string& route, const std::string& run_id,
                                              const std::optional<std::string>& profile);
Answer<vorn::IngestionRun> cancel_ingestion_run(const vorn::EngineClient& engine,
                                                const std::string& route,
                                                const std::string& run_id,
                                                const std::optional<std::string>& profile);
// Unlike read and cancel, the profile is required here.
Answer<vorn::ChunkSubmitAnswer> submit_ingestion_chunk(
    const vorn::EngineClient& engine, const std::string& route, const std::string& run_id,
    const std::shared_ptr<const vorn::IngestionChunk>& chunk, const std::string& profile);
// chunk_index is a full 64-bit index read with Uint64Argument.
Answer<vorn::ChunkReceipt> ingestion_chunk_receipt(const vorn::EngineClient& engine,
                                                   const std::string& route,
                                                   const std::string& run_id,
                                                   const std::uint64_t& chunk_index,
                                                   const std::string& profile);

// {"kind", "value", "trace_id", "etag": None, "location": None}.
py::Outcome run_result_to_python(const vorn::IngestionAnswer<vorn::IngestionRun>& answer);
// Same five-key dictionary, with the page JSON as its value.
py::Outcome page_result_to_python(const vorn::IngestionAnswer<vorn::IngestionRunPage>& answer);
// The value is an object holding "receipt" and "run".
py::Outcome submit_result_to_python(const vorn::IngestionAnswer<vorn::ChunkSubmitAnswer>& answer);
// The value is the chunk receipt JSON.
py::Outcome receipt_result_to_python(const vorn::IngestionAnswer<vorn::ChunkReceipt>& answer);

using Text = py::TextArgument;
using OptionalText = py::OptionalTextArgument;

// Both arguments are positional: the entity route, then the run request mapping.
inline constexpr auto kCreateIngestionRun =
    py::method<ReadReceiver>("create_ingestion_run", &create_ingestion_run, run_result_to_python,
                             py::positional<Text>("entity_route"),
                             py::positional<AnyJsonArgument>("request"))
        .with_doc(
            "Announce one whole input and open a durable ingestion run for it. The\n"
            "run request names the access profile, which the client selects for the\n"
            "exchange.");

// Only entity_route is positional. The five filters are keyword-only, and access_profile is passed
// as the last parameter, `profile`.
inline constexpr auto kListIngestionRuns =
    py::method<ReadReceiver>("list_ingestion_runs", &list_ingestion_runs, page_result_to_python,
                             py::positional<Text>("entity_route"),
                             py::keyword_only<OptionalUint32Argument>("limit"),
                             py::keyword_only<OptionalText>("after"),
                             py::keyword_only<OptionalText>("status"),
                             py::keyword_only<OptionalText>("input_digest"),
                             py::keyword_only<OptionalText>("access_profile"))
        .with_doc("Read one bounded page of ingestion runs for one entity route.");

// access_profile may be passed positionally or as None.
inline constexpr auto kReadIngestionRun =
    py::method<ReadReceiver>("read_ingestion_run", &read_ingestion_run, run_result_to_python,
                             py::positional<Text>("entity_route"), py::positional<Text>("run_id"),
                             py::positional_or_none<OptionalText>("access_profile"))
        .with_doc("Read the current durable state of one ingestion run.");

inline constexpr auto kCancelIngestionRun =
    py::method<ReadReceiver>("cancel_ingestion_run", &cancel_ingestion_run, run_result_to_python,
                             py::positional<Text>("entity_route"), py::positional<Text>("run_id"),
                             py::positional_or_none<OptionalText>("access_profile"))
        .with_doc("Cancel an open ingestion run. Committed chunks stay committed.");

// profile_id is required and positional. chunk must be a VornIngestionChunk or a subclass of it.
inline constexpr auto kSubmitIngestionChunk =
    py::method<ReadReceiver>("submit_ingestion_chunk", &submit_ingestion_chunk,
                             submit_result_to_python, py::positional<Text>("entity_route"),
                             py::positional<Text>("run_id"), py::positional<ChunkArgument>("chunk"),
                             py::positional<Text>("profile_id"))
        .with_doc(
            "Submit one bounded chunk of an open ingestion run under the run's access\n"
            "profile. A resubmitted chunk replays its retained receipt instead of\n"
            "executing twice.");

// chunk_index is read through Uint64Argument, and profile_id is required.
inline constexpr auto kIngestionChunkReceipt =
    py::method<ReadReceiver>("ingestion_chunk_receipt", &ingestion_chunk_receipt,
                             receipt_result_to_python, py::positional<Text>("entity_route"),
                             py::positional<Text>("run_id"),
                             py::positional<Uint64Argument>("chunk_index"),
                             py::positional<Text>("profile_id"))
        .with_doc(
            "Read the retained receipt of one committed chunk under the run's access\n"
            "profile. An erased receipt answers with the `ingestion.receipt_erased`\n"
            "problem instead.");

}  // namespace tabulon::vorn_py::ingestion_rows
