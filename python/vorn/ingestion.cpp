/*
 * Exposes ingestion chunk encoding and a running prefix digest to Python. A
 * VornIngestionPrefixDigest wraps a PrefixDigestState: update() takes an exclusive hold on its
 * borrow counter and feeds raw bytes into the running SHA-256, while digest() and repr() take a
 * shared hold, and every hold gives its count back when the call returns. A VornIngestionChunk is
 * a read-only view of one encoded chunk kept behind a shared pointer, with four properties read
 * through chunk_getter. encode_ingestion_chunk checks that `items` is a JSON array, runs
 * vorn::encode_ingestion_chunk and wraps a successful result in a new VornIngestionChunk.
 */
#include "python/vorn/ingestion.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/try.h"
#include "python/common/binding.h"
#include "python/common/entry.h"
#include "python/common/extract.h"
#include "python/common/instance.h"
#include "python/common/method_table.h"
#include "python/common/module_names.h"
#include "python/vorn/classes.h"
#include "python/vorn/read_arguments.h"

namespace tabulon::vorn_py {

namespace {

using py::Ref;

// RuntimeError text when an exclusive hold (update) is refused because another hold is live.
constexpr const char* kAlreadyBorrowed = "Already borrowed";
// RuntimeError text when a shared hold (digest, repr) is refused because an exclusive hold is
// live.
constexpr const char* kAlreadyMutablyBorrowed = "Already mutably borrowed";
// Refusal for `items` that parsed as JSON but is not an array, such as a mapping or a number.
constexpr std::string_view kItemsNotSequence = "items must be a sequence";

// ---- VornIngestionPrefixDigest

// A hold on the digest for one call; the counter is given back when it ends.
template <bool Exclusive>
class DigestHold {
 public:
  // Tries the counter in the mode chosen by Exclusive. On refusal it sets a RuntimeError and
  // returns the raised state without building a hold. On success the returned hold owns exactly
  // one count.
  static py::Expected<DigestHold> take(PyObject* self) {
    auto& state = py::native_value<PrefixDigestState>(self);
    const bool taken = Exclusive ? state.borrows.try_exclusive() : state.borrows.try_share();
    if (!taken) {
      PyErr_SetString(PyExc_RuntimeError, Exclusive ? kAlreadyBorrowed : kAlreadyMutablyBorrowed);
      return py::raised();
    }
    return DigestHold(&state);
  }
  // The source is left null, so only the destination gives the count back. Move assignment is
  // deleted so that a live hold can never be overwritten and lose its count.
  DigestHold(DigestHold&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  DigestHold& operator=(DigestHold&&) = delete;
  // A null state_ marks a moved-from hold, which owns nothing. Otherwise it ends the same kind of
  // borrow that take() started.
  ~DigestHold() {
    if (state_ == nullptr) return;
    if constexpr (Exclusive) {
      state_->borrows.end_exclusive();
    } else {
      state_->borrows.end_share();
    }
  }
  // The reference is valid only while this hold is alive.
  RunningSha256& sha() const noexcept { return state_->sha; }

 private:
  explicit DigestHold(PrefixDigestState* state) noexcept : state_(state) {}
  PrefixDigestState* state_;
};

// Adapts holds to py::method. borrow() takes the hold for the duration of one call, and target()
// hands the method body the SHA behind it. Exclusive is true for update and false for digest.
template <bool Exclusive>
struct DigestReceiver {
  static constexpr const char* class_name = "VornIngestionPrefixDigest";
  static py::Expected<DigestHold<Exclusive>> borrow(PyObject* self) {
    return DigestHold<Exclusive>::take(self);
  }
  static RunningSha256& target(const DigestHold<Exclusive>& hold) noexcept { return hold.sha(); }
};

// `data`: bytes and bytearray are read in place (the interpreter lock is held while they are
// hashed, so nothing can change them); any other sequence of ints 0..255 is first copied into
// a new bytes object.
struct RawBytesArgument {
  using Value = Ref;
  // bytes and bytearray are borrowed without copying. Anything else, including a null slot, goes
  // through extract_byte_sequence, whose failure returns early through TABULON_TRY_ASSIGN. If
  // building the copy fails, the Python error is already set and raised is returned.
  static py::Expected<Value> extract(PyObject* slot, const char* parameter) {
    if (slot != nullptr && (PyBytes_Check(slot) || PyByteArray_Check(slot))) return Ref::borrow(slot);
    TABULON_TRY_ASSIGN(auto bytes, py::extract_byte_sequence(slot, parameter));
    Ref copy = Ref::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<Py_ssize_t>(bytes.size())));
    if (!copy) return py::raised();
    return copy;
  }
};

// Precondition: data holds a bytes or bytearray, as RawBytesArgument guarantees. Any object that
// is not bytes is read as a bytearray. The span points into the object's own buffer, so it is only
// valid while the reference is held.
std::span<const unsigned char> bytes_of(const Ref& data) {
  PyObject* object = data.get();
  if (PyBytes_Check(object)) {
    return {reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(object)),
            static_cast<std::size_t>(PyBytes_GET_SIZE(object))};
  }
  return {reinterpret_cast<const unsigned char*>(PyByteArray_AS_STRING(object)),
          static_cast<std::size_t>(PyByteArray_GET_SIZE(object))};
}

// update answers None.
py::Outcome none_result(std::monostate) { return Ref::borrow(Py_None); }

py::Outcome text_result(const std::string& text) { return py::text_result(text); }

// Runs with an exclusive hold and the interpreter lock held, so no other call can take this digest
// or resize the bytearray while the span is being hashed. Feeding the source in successive calls
// absorbs every byte, in the order the calls are made.
constexpr auto kUpdate =
    py::method<DigestReceiver<true>>(
        "update",
        [](RunningSha256& sha, const Ref& data) {
          sha.update(bytes_of(data));
          return std::monostate();
        },
        none_result, py::positional<RawBytesArgument>("data"))
        .with_doc("Absorb the next raw source bytes, typically one chunk's source extent.")
        .holding_interpreter_lock();

// Takes only a shared hold, so it is refused with RuntimeError while an update holds the digest
// exclusively. It does not end the running hash, so update may follow.
constexpr auto kDigest =
    py::method<DigestReceiver<false>>(
        "digest", [](const RunningSha256& sha) { return sha.hex_digest(); }, text_result)
        .with_doc("The lowercase SHA-256 of every raw source byte absorbed so far.")
        .holding_interpreter_lock();

// Exposed by prefix_digest_methods. The sentinel ends the table.
PyMethodDef digest_methods[] = {
    py::method_def<kUpdate>(),
    py::method_def<kDigest>(),
    py::end_of_methods(),
};

// Signature that prefix_digest_new checks the constructor arguments against.
constexpr auto kDigestConstructor = py::constructor_spec("VornIngestionPrefixDigest");

// ---- VornIngestionChunk

template <class Read>
py::Outcome chunk_getter(PyObject* self, Read read) {
  // Dereferences the handle's shared chunk. new_chunk_object only builds handles from successful
  // encodes.
  return read(*py::native_value<ChunkHandle>(self).chunk);
}

py::Outcome chunk_index_getter(PyObject* self) {
  return chunk_getter(self, [](const vorn::IngestionChunk& c) { return py::unsigned_result(c.chunk_index); });
}
py::Outcome item_count_getter(PyObject* self) {
  return chunk_getter(self, [](const vorn::IngestionChunk& c) { return py::unsigned_result(c.item_count); });
}
py::Outcome digest_getter(PyObject* self) {
  return chunk_getter(self, [](const vorn::IngestionChunk& c) { return py::text_result(c.digest); });
}
py::Outcome prefix_digest_getter(PyObject* self) {
  return chunk_getter(self, [](const vorn::IngestionChunk& c) { return py::text_result(c.prefix_digest); });
}

// Every property is read-only: the setter slot is null.
PyGetSetDef chunk_properties[] = {
    py::property<&chunk_index_getter>("chunk_index", nullptr),
    py::property<&item_count_getter>("item_count", nullptr),
    py::property<&digest_getter>("digest", nullptr),
    py::property<&prefix_digest_getter>("prefix_digest", nullptr),
    py::end_of_properties(),
};

// The type lookup can fail, in which case the error is raised. The shared pointer moves into the
// instance, so the chunk lives as long as the Python object or any submission that shares it.
py::Outcome new_chunk_object(std::shared_ptr<const vorn::IngestionChunk> chunk) {
  PyTypeObject* type = ingestion_chunk_type_object();
  if (type == nullptr) return py::raised();
  return py::new_instance(type, ChunkHandle{std::move(chunk)});
}

// ---- encode_ingestion_chunk

struct IngestionFunctions {
  // A null class_name makes this a module-level function. Failures are mapped the way ReadReceiver
  // maps them.
  static constexpr const char* class_name = nullptr;
  static py::Failure failure(const ReadFailure& failure) { return ReadReceiver::failure(failure); }
};

// Checks run in a fixed order: an error carried by `items` itself comes first, then the
// not-a-sequence refusal, then any encoding error, turned into text by ingestion_error_text. For
// example, `items={}` parses but is refused with kItemsNotSequence.
std::expected<std::shared_ptr<const vorn::IngestionChunk>, ReadFailure> encode_chunk(
    const std::uint64_t& chunk_index, const AnyJsonArgument::Value& items,
    const std::string& prefix_digest) {
  if (!items) return refused(items.error());
  if (!items->is_array()) return refused(kItemsNotSequence);
  auto chunk = vorn::encode_ingestion_chunk(chunk_index, items->as_array(), prefix_digest);
  if (!chunk) return refused(vorn::ingestion_error_text(chunk.error()));
  return std::move(*chunk);
}

// The encoding runs with the interpreter lock held.
constexpr auto kEncodeIngestionChunk =
    py::method<IngestionFunctions>("encode_ingestion_chunk", &encode_chunk, new_chunk_object,
                                   py::positional<Uint64Argument>("chunk_index"),
                                   py::positional<AnyJsonArgument>("items"),
                                   py::positional<py::TextArgument>("prefix_digest"))
        .with_doc(
            "Encode one ingestion chunk submission: derive its digest and bind the\n"
            "announced prefix digest into the exact wire body. `items` are the same\n"
            "batch items the entity's atomic batch route executes; `prefix_digest` is\n"
            "the lowercase SHA-256 of the complete raw source input through the end\n"
            "of this chunk, which `VornIngestionPrefixDigest` accumulates.")
        .holding_interpreter_lock();

// Holds a single entry. add_ingestion_function binds index 0.
PyMethodDef module_functions[] = {
    py::method_def<kEncodeIngestionChunk>(),
    py::end_of_methods(),
};

}  // namespace

PyGetSetDef* ingestion_chunk_properties() noexcept { return chunk_properties; }

PyMethodDef* prefix_digest_methods() noexcept { return digest_methods; }

// A binding failure returns before any state is built. On success the instance is created with a
// newly emplaced PrefixDigestState.
py::Outcome prefix_digest_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  TABULON_TRY(py::bind_constructor(py::signature_of<kDigestConstructor>, args, kwargs));
  return py::emplace_instance<PrefixDigestState>(type);
}

// Takes a shared hold for the duration of the repr, so a repr during an update is refused with
// RuntimeError. The hold is released on return.
py::Outcome prefix_digest_repr(PyObject* self) {
  TABULON_TRY_ASSIGN(auto hold, DigestHold<false>::take(self));
  return py::redacted_repr(self);
}

// The module's name is passed as the function's module, and the module is bound as its self. A
// false result means one of the calls failed.
bool add_ingestion_function(PyObject* module) {
  Ref name = Ref::steal(PyModule_GetNameObject(module));
  if (!name) return false;
  Ref function = Ref::steal(PyCFunction_NewEx(&module_functions[0], module, name.get()));
  return function && py::add_to_module(module, module_functions[0].ml_name, function.get());
}

}  // namespace tabulon::vorn_py
