#include "python/vorn/classes.h"

#include <array>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "python/common/class_shell.h"
#include "python/common/entry.h"
#include "python/common/instance.h"
#include "python/common/once_cell.h"
#include "python/common/ref.h"
#include "python/vorn/action_methods.h"
#include "python/vorn/attachments.h"
#include "python/vorn/client.h"
#include "python/vorn/lifecycle.h"
#include "python/vorn/ingestion.h"
#include "python/vorn/metadata.h"
#include "vorn/bindings.h"
#include "python/vorn/prepared.h"
#include "python/vorn/prepared_action_methods.h"
#include "python/vorn/prepared_lifecycle_methods.h"
#include "python/vorn/private_key_jwt.h"

namespace tabulon::vorn_py {

namespace {

using py::Ref;

using py::ClassShell;

constexpr const char* kPrivateKeyJwtDoc =
    "PrivateKeyJwt(config)\n--\n\n"
    "Synchronous wrapper over the canonical shared OAuth provider.";

constexpr const char* kIngestionChunkDoc =
    "One bounded, digest-bound chunk of an ingestion run. The chunk digest is\n"
    "derived from the exact canonical batch body the items hash to.";

constexpr const char* kIngestionPrefixDigestDoc =
    "VornIngestionPrefixDigest()\n--\n\n"
    "Accumulate the raw source bytes of one ingestion input and derive the\n"
    "prefix digest the run binds: the lowercase SHA-256 of everything absorbed\n"
    "through the end of the current chunk. The digest of an empty accumulation\n"
    "is `e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855`.\n"
    "The digest is never a chain over chunk digests: the server stores it as an\n"
    "opaque value and cannot re-derive the raw bytes.";

constexpr reprfunc redacted_repr = &py::unary_entry<&py::redacted_repr>;

constexpr Py_ssize_t kPreparedSize = sizeof(py::Instance<PreparedDocument>);
constexpr destructor kPreparedDealloc = &py::instance_dealloc<PreparedDocument>;
constexpr Py_ssize_t kClientSize = sizeof(py::Instance<ClientState>);
constexpr destructor kClientDealloc = &py::instance_dealloc<ClientState>;
constexpr newfunc kClientNew = &py::constructor_entry<&client_new>;
constexpr Py_ssize_t kKeyJwtSize = sizeof(py::Instance<KeyJwtState>);
constexpr destructor kKeyJwtDealloc = &py::instance_dealloc<KeyJwtState>;
constexpr newfunc kKeyJwtNew = &py::constructor_entry<&private_key_jwt_new>;
// A class whose instances hold one native value of type T.
template <class T>
constexpr Py_ssize_t kSizeOf = sizeof(py::Instance<T>);
template <class T>
constexpr destructor kDeallocOf = &py::instance_dealloc<T>;
constexpr newfunc kPrefixDigestNew = &py::constructor_entry<&prefix_digest_new>;
constexpr reprfunc kPrefixDigestRepr = &py::unary_entry<&prefix_digest_repr>;
constexpr Py_ssize_t kMetadataSize = sizeof(py::Instance<vorn::VornMetadata>);
constexpr destructor kMetadataDealloc = &py::instance_dealloc<vorn::VornMetadata>;

// In registration order; indexed by VornClass.
const std::array<ClassShell, kClassCount> kShells{{
    {"tabulon_vorn_client.BaseTabulonClient", client_doc(), kClientSize, kClientDealloc, kClientNew,
     nullptr, client_methods(), nullptr},
    {"tabulon_vorn_client.PrivateKeyJwt", kPrivateKeyJwtDoc, kKeyJwtSize, kKeyJwtDealloc,
     kKeyJwtNew, nullptr, private_key_jwt_methods(), nullptr},
    {"tabulon_vorn_client.VornMetadata", nullptr, kMetadataSize, kMetadataDealloc, nullptr,
     nullptr, metadata_methods(), metadata_properties()},
    {"tabulon_vorn_client.VornCreateBinding", nullptr, kSizeOf<vorn::VornCreateBinding>,
     kDeallocOf<vorn::VornCreateBinding>, nullptr,
     nullptr, nullptr, nullptr},
    {"tabulon_vorn_client.VornPatchBinding", nullptr, kSizeOf<vorn::VornPatchBinding>,
     kDeallocOf<vorn::VornPatchBinding>, nullptr,
     nullptr, nullptr, nullptr},
    {"tabulon_vorn_client.VornImmediateActionBinding", nullptr, kSizeOf<vorn::VornImmediateActionBinding>,
     kDeallocOf<vorn::VornImmediateActionBinding>,
     nullptr, nullptr, nullptr, nullptr},
    {"tabulon_vorn_client.VornIngestionChunk", kIngestionChunkDoc, kSizeOf<ChunkHandle>,
     kDeallocOf<ChunkHandle>, nullptr, redacted_repr, nullptr, ingestion_chunk_properties()},
    {"tabulon_vorn_client.VornIngestionPrefixDigest", kIngestionPrefixDigestDoc,
     kSizeOf<PrefixDigestState>, kDeallocOf<PrefixDigestState>, kPrefixDigestNew,
     kPrefixDigestRepr, prefix_digest_methods(), nullptr},
    {"tabulon_vorn_client.VornTombstoneBinding", nullptr, kSizeOf<vorn::VornTombstoneBinding>,
     kDeallocOf<vorn::VornTombstoneBinding>, nullptr,
     nullptr, nullptr, nullptr},
    {"tabulon_vorn_client.VornBatchBinding", nullptr, kSizeOf<vorn::VornBatchBinding>,
     kDeallocOf<vorn::VornBatchBinding>, nullptr,
     nullptr, nullptr, nullptr},
    {"tabulon_vorn_client.VornActionTargetConditions", nullptr, kSizeOf<TargetConditionsState>,
     kDeallocOf<TargetConditionsState>, nullptr, redacted_repr, nullptr,
     action_target_conditions_properties()},
    {"tabulon_vorn_client.VornLifecycleAuthority", nullptr, kSizeOf<vorn::VornLifecycleAuthority>,
     kDeallocOf<vorn::VornLifecycleAuthority>, nullptr,
     nullptr, nullptr, nullptr},
    {"tabulon_vorn_client.VornLifecycleAction", nullptr, kSizeOf<vorn::VornLifecycleAction>,
     kDeallocOf<vorn::VornLifecycleAction>, nullptr, nullptr, lifecycle_action_methods(),
     lifecycle_action_properties()},
    {"tabulon_vorn_client.VornRequestResultReference", nullptr,
     kSizeOf<vorn::RequestResultReference>, kDeallocOf<vorn::RequestResultReference>, nullptr,
     redacted_repr, nullptr, result_reference_properties()},
    {"tabulon_vorn_client.VornRetainedRequestProposal", nullptr,
     kSizeOf<vorn::RetainedRequestProposal>, kDeallocOf<vorn::RetainedRequestProposal>, nullptr,
     redacted_repr, nullptr, retained_proposal_properties()},
    {"tabulon_vorn_client.VornRetainedRequestHistoryPage", nullptr,
     kSizeOf<vorn::RetainedRequestHistoryPage>, kDeallocOf<vorn::RetainedRequestHistoryPage>,
     nullptr, redacted_repr, history_page_methods(), history_page_properties()},
    {"tabulon_vorn_client.VornPreparedCreate", nullptr, kPreparedSize, kPreparedDealloc, nullptr,
     redacted_repr, prepared_create_methods(), nullptr},
    {"tabulon_vorn_client.VornPreparedAction", nullptr, kPreparedSize, kPreparedDealloc, nullptr,
     redacted_repr, prepared_action_methods(), nullptr},
    {"tabulon_vorn_client.VornPreparedLifecycle", nullptr, kPreparedSize, kPreparedDealloc,
     nullptr, redacted_repr, prepared_lifecycle_methods(), nullptr},
    {"tabulon_vorn_client.VornRecoveredCreate", nullptr, kSizeOf<RecoveredCreate>,
     kDeallocOf<RecoveredCreate>, nullptr, redacted_repr, nullptr, nullptr},
    {"tabulon_vorn_client.VornRecoveredAction", nullptr, kSizeOf<RecoveredAction>,
     kDeallocOf<RecoveredAction>, nullptr, redacted_repr, nullptr, nullptr},
    {"tabulon_vorn_client.VornRecoveredLifecycle", nullptr, kSizeOf<vorn::RecoveredLifecycle>,
     kDeallocOf<vorn::RecoveredLifecycle>, nullptr, redacted_repr, nullptr, nullptr},
    {"tabulon_vorn_client.VornAttachmentSlot", nullptr, kSizeOf<vorn::VornAttachmentSlot>,
     kDeallocOf<vorn::VornAttachmentSlot>, nullptr,
     nullptr, attachment_slot_methods(), attachment_slot_properties()},
    {"tabulon_vorn_client.VornAttachmentUpload", nullptr, kSizeOf<vorn::VornAttachmentUpload>,
     kDeallocOf<vorn::VornAttachmentUpload>, nullptr, nullptr, nullptr,
     attachment_upload_properties()},
}};

template <std::size_t Index>
PyObject* create_class() {
  return py::create_class_from_shell(kShells[Index]);
}

template <std::size_t... Index>
constexpr std::array<py::OnceCell::Create, kClassCount> make_creators(
    std::index_sequence<Index...>) {
  return {&create_class<Index>...};
}

constexpr auto kCreators = make_creators(std::make_index_sequence<kClassCount>());

std::array<py::OnceCell, kClassCount> cells;

}  // namespace

const char* class_name(VornClass which) noexcept {
  return py::class_shell_name(kShells[static_cast<std::size_t>(which)]);
}

PyTypeObject* type_object(VornClass which) {
  const auto index = static_cast<std::size_t>(which);
  return reinterpret_cast<PyTypeObject*>(cells[index].get_or_create(kCreators[index]));
}

}  // namespace tabulon::vorn_py
