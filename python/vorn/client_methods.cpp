// The probe and service-document methods of BaseTabulonClient: the class's method table.
#include <optional>
#include <string>
#include <string_view>

#include "python/common/method_table.h"
#include "python/vorn/action_methods.h"
#include "python/vorn/arguments.h"
#include "python/vorn/batch_method.h"
#include "python/vorn/attachment_methods.h"
#include "python/vorn/client.h"
#include "python/vorn/geojson_methods.h"
#include "python/vorn/lifecycle_methods.h"
#include "python/vorn/ingestion_methods.h"
#include "python/vorn/list_methods.h"
#include "python/vorn/metadata.h"
#include "python/vorn/read_methods.h"
#include "python/vorn/results.h"
#include "python/vorn/statistics_methods.h"
#include "python/vorn/write_methods.h"
#include "python/vorn/prepared_methods.h"
#include "python/vorn/prepared_action_methods.h"
#include "python/vorn/prepared_lifecycle_methods.h"
#include "vorn/contract.h"
#include "vorn/documents.h"
#include "vorn/probes.h"

namespace tabulon::vorn_py {

namespace {

using py::OptionalTextArgument;
using py::TextArgument;
using vorn::EngineClient;

constexpr auto kHealth = py::method<EngineReceiver>(
    "health", [](const EngineClient& engine) { return vorn::alive_probe(engine); },
    probe_result_to_python);

constexpr auto kReady = py::method<EngineReceiver>(
    "ready", [](const EngineClient& engine) { return vorn::ready_probe(engine); },
    probe_result_to_python);

constexpr auto kOpenapi = py::method<EngineReceiver>(
    "openapi",
    [](const EngineClient& engine, const std::optional<std::string>& profile) {
      return vorn::openapi_request(engine, view_of(profile));
    },
    response_document_to_python,
    py::positional_or_none<OptionalTextArgument>("access_profile"));

constexpr auto kTabulonMetadata = py::method<EngineReceiver>(
    "tabulon_metadata",
    [](const EngineClient& engine, const std::optional<std::string>& profile) {
      return vorn::contract_document_request(engine, view_of(profile));
    },
    response_document_to_python,
    py::positional_or_none<OptionalTextArgument>("access_profile"));

constexpr auto kTabulonContract = py::method<EngineReceiver>(
    "tabulon_contract",
    [](const EngineClient& engine, const std::optional<std::string>& profile) {
      return vorn::tabulon_contract_request(engine, view_of(profile));
    },
    new_metadata_object, py::positional_or_none<OptionalTextArgument>("access_profile"));

constexpr auto kEntitySchema = py::method<EngineReceiver>(
    "entity_schema",
    [](const EngineClient& engine, const std::string& entity,
       const std::optional<std::string>& profile) {
      return vorn::entity_schema_request(engine, entity, view_of(profile));
    },
    response_document_to_python, py::positional<TextArgument>("entity_identifier"),
    py::positional_or_none<OptionalTextArgument>("access_profile"));

PyMethodDef methods[] = {
    py::method_def<kHealth>(),
    py::method_def<kReady>(),
    py::method_def<kOpenapi>(),
    py::method_def<kTabulonMetadata>(),
    py::method_def<statistics_rows::kStatisticsLive>(),
    py::method_def<statistics_rows::kStatisticsReleases>(),
    py::method_def<statistics_rows::kStatisticsLatestRelease>(),
    py::method_def<statistics_rows::kStatisticsReleaseVersion>(),
    py::method_def<statistics_rows::kStatisticsReleaseSeries>(),
    py::method_def<statistics_rows::kStatisticsPublish>(),
    py::method_def<statistics_rows::kStatisticsWithdraw>(),
    py::method_def<kTabulonContract>(),
    py::method_def<kEntitySchema>(),
    py::method_def<read_rows::kGetRecord>(),
    py::method_def<geojson_rows::kGetGeoJsonRecord>(),
    py::method_def<geojson_rows::kListGeoJsonRecords>(),
    py::method_def<geojson_rows::kContinueGeoJsonList>(),
    py::method_def<read_rows::kRecordRevisions>(),
    py::method_def<read_rows::kGetRecordRevision>(),
    py::method_def<list_rows::kListRecords>(),
    py::method_def<list_rows::kListCurrentRecords>(),
    py::method_def<list_rows::kContinueCurrentList>(),
    py::method_def<list_rows::kListRecordsAsOf>(),
    py::method_def<list_rows::kContinueAsOfList>(),
    py::method_def<list_rows::kListSnapshotRecords>(),
    py::method_def<list_rows::kContinueSnapshotList>(),
    py::method_def<list_rows::kListRelationshipRecords>(),
    py::method_def<list_rows::kContinueRelationshipList>(),
    py::method_def<list_rows::kContinueList>(),
    py::method_def<read_rows::kLookupRecord>(),
    py::method_def<write_rows::kCreateRecord>(),
    py::method_def<prepared_rows::kPrepareCreate>(),
    py::method_def<prepared_rows::kRecoverCreate>(),
    py::method_def<prepared_rows::kExecuteRecoveredCreate>(),
    py::method_def<write_rows::kPatchRecord>(),
    py::method_def<action_rows::kActionTargetConditions>(),
    py::method_def<action_rows::kInvokeAction>(),
    py::method_def<prepared_action_rows::kPrepareAction>(),
    py::method_def<prepared_action_rows::kRecoverAction>(),
    py::method_def<prepared_action_rows::kExecuteRecoveredAction>(),
    py::method_def<write_rows::kTombstoneRecord>(),
    py::method_def<batch_rows::kBatchRecords>(),
    py::method_def<ingestion_rows::kCreateIngestionRun>(),
    py::method_def<ingestion_rows::kListIngestionRuns>(),
    py::method_def<ingestion_rows::kReadIngestionRun>(),
    py::method_def<ingestion_rows::kSubmitIngestionChunk>(),
    py::method_def<ingestion_rows::kCancelIngestionRun>(),
    py::method_def<ingestion_rows::kIngestionChunkReceipt>(),
    py::method_def<attachment_rows::kUploadAttachment>(),
    py::method_def<attachment_rows::kDownloadAttachment>(),
    py::method_def<attachment_rows::kDeleteAttachment>(),
    py::method_def<lifecycle_rows::kLifecycleActions>(),
    py::method_def<lifecycle_rows::kRequestHistory>(),
    py::method_def<prepared_lifecycle_rows::kPrepareLifecycleAction>(),
    py::method_def<prepared_lifecycle_rows::kRecoverLifecycleAction>(),
    py::method_def<prepared_lifecycle_rows::kExecuteRecoveredLifecycleAction>(),
    py::method_def<lifecycle_rows::kExecuteLifecycleAction>(),
    py::end_of_methods(),
};

}  // namespace

PyMethodDef* client_methods() noexcept { return methods; }

}  // namespace tabulon::vorn_py
