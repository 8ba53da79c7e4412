// Methods as rows of one table: a row names the method, lists its parameters with the
// extractor of each, and gives the operation and the mapping of its result. From the row come
// the binding signature, the docstring's text signature, and the body that binds the call,
// borrows the receiver, extracts every argument in parameter order, runs the operation
// (without the interpreter lock unless the row says otherwise), and maps the result or the
// failure. Parameter names are written once.
//
//   constexpr auto kEntitySchema = py::method<EngineReceiver>(
//       "entity_schema",
//       [](const vorn::EngineClient& engine, const std::string& entity,
//          const std::optional<std::string>& profile) { return ...; },
//       response_document_to_python,
//       py::positional<py::TextArgument>("entity_identifier"),
//       py::positional_or_none<py::OptionalTextArgument>("access_profile"));
//
//   PyMethodDef methods[] = {py::method_def<kEntitySchema>(), ..., py::end_of_methods()};
//
// A receiver is a module's own type describing what a method runs on:
//   static constexpr const char* class_name;  // "BaseTabulonClient"; null for module functions
//   static Expected<Hold> borrow(PyObject* self);  // optional: without it no target is passed
//   static const Target& target(const Hold&);      // the operation's first argument
//   static Failure failure(const Error&);          // maps an operation's std::expected error
//
// An extractor is a type with
//   using Value = ...;  // default-constructible; the operation receives it as const Value&
//   static Expected<Value> extract(PyObject* slot, const char* parameter);
// where `slot` is null when the caller did not give the argument, and failures carry the
// note "while processing '<parameter>'".
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/secret.h"
#include "platform/try.h"
#include "python/common/binding.h"
#include "python/common/entry.h"
#include "python/common/extract.h"
#include "python/common/instance.h"
#include "python/common/outcome.h"

namespace tabulon::py {

// ---- Extractors ---------------------------------------------------------------------------

struct TextArgument {  // a str
  using Value = std::string;
  static Expected<Value> extract(PyObject* slot, const char* parameter) {
    return extract_text(slot, parameter);
  }
};

struct OptionalTextArgument {  // None, or a str
  using Value = std::optional<std::string>;
  static Expected<Value> extract(PyObject* slot, const char* parameter) {
    return extract_optional_text(slot, parameter);
  }
};

struct SecretTextArgument {  // a str, held in zeroising storage
  using Value = SecretBytes;
  static Expected<Value> extract(PyObject* slot, const char* parameter) {
    return extract_secret_text(slot, parameter);
  }
};

struct TextSequenceArgument {  // None, or a sequence (not a str) of str
  using Value = std::optional<std::vector<std::string>>;
  static Expected<Value> extract(PyObject* slot, const char* parameter) {
    return extract_text_sequence(slot, parameter);
  }
};

struct ByteSequenceArgument {  // bytes, bytearray, or a sequence of ints 0..255
  using Value = std::vector<unsigned char>;
  static Expected<Value> extract(PyObject* slot, const char* parameter) {
    return extract_byte_sequence(slot, parameter);
  }
};

struct SecretByteSequenceArgument {  // the same, into zeroising storage
  using Value = SecretBytes;
  static Expected<Value> extract(PyObject* slot, const char* parameter) {
    return extract_secret_byte_sequence(slot, parameter);
  }
};

// An instance of the type that `Type` gives (or of a subtype), as a new reference. A Python
// object: only for rows that keep the interpreter lock.
template <PyTypeObject* (*Type)() noexcept>
struct InstanceArgument {
  using Value = Ref;
  static Expected<Value> extract(PyObject* slot, const char* parameter) {
    PyTypeObject* type = Type();
    if (type == nullptr) return raised();
    return extract_instance(slot, type, parameter);
  }
};

// An instance of the type that `Type` gives (or of a subtype) as a copy of the native value T
// it holds, so that the operation may run without the lock.
template <PyTypeObject* (*Type)() noexcept, class T>
struct InstanceValueArgument {
  using Value = std::optional<T>;
  static Expected<Value> extract(PyObject* slot, const char* parameter) {
    TABULON_TRY_ASSIGN(auto instance, InstanceArgument<Type>::extract(slot, parameter));
    return Value(native_value<T>(instance.get()));
  }
};

// ---- Parameters ---------------------------------------------------------------------------

enum class ParameterKind : unsigned char {
  positional,          // positional or keyword, must be given
  positional_or_none,  // positional or keyword, defaults to None
  keyword_only,        // keyword only, defaults to None
};

struct ParameterSpec {
  const char* name;
  ParameterKind kind;
  const char* default_text = "None";  // the default the text signature shows
};

// A parameter and its extractor; a hand-written body (a constructor) reads its arguments
// itself and leaves the extractor out: py::positional("base_url").
template <class Extractor>
struct Parameter {
  ParameterSpec spec;
};

template <class Extractor = void>
constexpr Parameter<Extractor> positional(const char* name) {
  return {{name, ParameterKind::positional}};
}
template <class Extractor = void>
constexpr Parameter<Extractor> positional_or_none(const char* name) {
  return {{name, ParameterKind::positional_or_none}};
}
template <class Extractor = void>
constexpr Parameter<Extractor> keyword_only(const char* name) {
  return {{name, ParameterKind::keyword_only}};
}
// A keyword-only parameter whose extractor supplies another default than None; the text
// signature shows `default_text` (a Python literal, such as "\"json\"").
template <class Extractor = void>
constexpr Parameter<Extractor> keyword_only(const char* name, const char* default_text) {
  return {{name, ParameterKind::keyword_only, default_text}};
}

// Whether the operation runs with the interpreter lock released (the default: it must then
// touch no Python object) or held.
enum class InterpreterLock : unsigned char { released, held };

namespace detail {

// Required positional parameters first, then optional positional ones, then keyword-only
// ones: the order the binder and the text signature both assume.
template <std::size_t N>
constexpr bool parameters_in_order(const std::array<ParameterSpec, N>& parameters) {
  for (std::size_t i = 1; i < N; ++i) {
    if (parameters[i].kind < parameters[i - 1].kind) return false;
  }
  return true;
}

template <std::size_t N>
constexpr std::size_t count_kind(const std::array<ParameterSpec, N>& parameters,
                                 ParameterKind kind) {
  std::size_t count = 0;
  for (const auto& parameter : parameters) count += parameter.kind == kind ? 1 : 0;
  return count;
}

// Writes "<name>(<$self, >a, b=None, *, c=None)\n--\n\n<prose>", or only counts its length
// when `out` is null.
struct DocWriter {
  char* out = nullptr;
  std::size_t length = 0;

  constexpr void put(const char* text) {
    for (; *text != '\0'; ++text) {
      if (out != nullptr) out[length] = *text;
      ++length;
    }
  }
};

constexpr void write_doc(DocWriter& writer, const char* name, bool self,
                         std::span<const ParameterSpec> parameters, const char* prose) {
  writer.put(name);
  writer.put("(");
  bool first = true;
  const auto separate = [&] {
    if (!first) writer.put(", ");
    first = false;
  };
  if (self) {
    separate();
    writer.put("$self");
  }
  bool star = false;
  for (const auto& parameter : parameters) {
    separate();
    if (parameter.kind == ParameterKind::keyword_only && !star) {
      writer.put("*, ");
      star = true;
    }
    writer.put(parameter.name);
    if (parameter.kind != ParameterKind::positional) {
      writer.put("=");
      writer.put(parameter.default_text);
    }
  }
  writer.put(")\n--\n\n");
  if (prose != nullptr) writer.put(prose);
}

template <class Receiver>
concept BorrowingReceiver = requires(PyObject* self) { Receiver::borrow(self); };

template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};

}  // namespace detail

// What a callable takes and how it is documented: the binding signature and the text
// signature both come from here.
template <std::size_t N>
struct CallableSpec {
  const char* class_name;   // null for a module function
  const char* method_name;  // "__new__" for a constructor
  const char* doc_name;     // the name the text signature starts with
  bool self;                // "$self" leads the text signature
  std::array<ParameterSpec, N> parameters;
  const char* prose = nullptr;  // docstring text after the signature; null for none
};

// The spec of a constructor: its text signature names the class and has no "$self".
template <class... Extractors>
constexpr auto constructor_spec(const char* class_name, Parameter<Extractors>... parameters) {
  return CallableSpec<sizeof...(Extractors)>{class_name, "__new__", class_name, false,
                                             {parameters.spec...}};
}

// Names of one kind of parameter, for the binder.
template <const auto& Spec, bool KeywordOnly>
inline constexpr auto parameter_names = [] {
  constexpr std::size_t keyword_count =
      detail::count_kind(Spec.parameters, ParameterKind::keyword_only);
  constexpr std::size_t count =
      KeywordOnly ? keyword_count : Spec.parameters.size() - keyword_count;
  std::array<const char*, count> names{};
  std::size_t next = 0;
  for (const auto& parameter : Spec.parameters) {
    if ((parameter.kind == ParameterKind::keyword_only) == KeywordOnly) {
      names[next++] = parameter.name;
    }
  }
  return names;
}();

// The binding signature of a spec.
template <const auto& Spec>
inline constexpr Signature signature_of = [] {
  static_assert(detail::parameters_in_order(Spec.parameters),
                "parameters go required, then defaulting to None, then keyword-only");
  static_assert(Spec.parameters.size() <= Arguments::kMaxParameters);
  return Signature{Spec.class_name, Spec.method_name, parameter_names<Spec, false>,
                   detail::count_kind(Spec.parameters, ParameterKind::positional),
                   parameter_names<Spec, true>};
}();

// The docstring data of a spec: its text signature, "\n--\n\n" and its prose.
template <const auto& Spec>
inline constexpr auto docstring_of = [] {
  constexpr std::size_t length = [] {
    detail::DocWriter counter;
    detail::write_doc(counter, Spec.doc_name, Spec.self, Spec.parameters, Spec.prose);
    return counter.length;
  }();
  std::array<char, length + 1> text{};
  detail::DocWriter writer{text.data()};
  detail::write_doc(writer, Spec.doc_name, Spec.self, Spec.parameters, Spec.prose);
  return text;
}();

// ---- Method rows --------------------------------------------------------------------------

template <class Receiver, class Operation, class Mapping, class... Extractors>
struct MethodRow {
  CallableSpec<sizeof...(Extractors)> spec;
  Operation operation;
  Mapping result;
  InterpreterLock lock = InterpreterLock::released;

  // The same row with prose after the text signature.
  constexpr MethodRow with_doc(const char* prose) const {
    MethodRow row = *this;
    row.spec.prose = prose;
    return row;
  }
  // The same row running its operation with the interpreter lock held.
  constexpr MethodRow holding_interpreter_lock() const {
    MethodRow row = *this;
    row.lock = InterpreterLock::held;
    return row;
  }
};

// A row: the method's name, its operation (called with the receiver's target, when the
// receiver borrows one, then one const reference per parameter), the mapping of the
// operation's value to a new reference, and the parameters in order.
template <class Receiver, class Operation, class Mapping, class... Extractors>
constexpr auto method(const char* name, Operation operation, Mapping result,
                      Parameter<Extractors>... parameters) {
  return MethodRow<Receiver, Operation, Mapping, Extractors...>{
      {Receiver::class_name, name, name, detail::BorrowingReceiver<Receiver>,
       {parameters.spec...}},
      operation,
      result,
  };
}

namespace detail {

template <const auto& Row, class Receiver, class Operation, class Mapping, class... Extractors>
Outcome run_row(const MethodRow<Receiver, Operation, Mapping, Extractors...>&, PyObject* self,
                const Arguments& arguments) {
  if constexpr (Row.lock == InterpreterLock::released) {
    static_assert((!std::is_same_v<typename Extractors::Value, Ref> && ...),
                  "a Python object cannot be used without the interpreter lock");
  }
  // Binding has happened; the receiver is borrowed before any argument is read.
  TABULON_TRY_ASSIGN(auto hold, [&] {
                      if constexpr (BorrowingReceiver<Receiver>) {
                        return Receiver::borrow(self);
                      } else {
                        return Expected<std::monostate>();
                      }
                    }());

  std::tuple<typename Extractors::Value...> values;
  std::optional<Failure> failure;
  const bool extracted = [&]<std::size_t... I>(std::index_sequence<I...>) {
    const auto take = [&]<std::size_t K>() {
      using Extractor = std::tuple_element_t<K, std::tuple<Extractors...>>;
      auto value = Extractor::extract(arguments[K], Row.spec.parameters[K].name);
      if (!value) {
        failure.emplace(std::move(value.error()));
        return false;
      }
      std::get<K>(values) = std::move(*value);
      return true;
    };
    static_cast<void>(take);  // unused by a method without parameters
    return (take.template operator()<I>() && ...);
  }(std::index_sequence_for<Extractors...>());
  if (!extracted) return std::unexpected(std::move(*failure));

  const auto invoke = [&] {
    return std::apply(
        [&](const auto&... value) {
          if constexpr (BorrowingReceiver<Receiver>) {
            return Row.operation(Receiver::target(hold), value...);
          } else {
            return Row.operation(value...);
          }
        },
        values);
  };
  auto result = [&] {
    if constexpr (Row.lock == InterpreterLock::released) {
      return without_interpreter_lock(invoke);
    } else {
      return invoke();
    }
  }();
  if constexpr (is_expected<decltype(result)>::value) {
    if (!result) return std::unexpected(Receiver::failure(result.error()));
    return Row.result(std::move(*result));
  } else {
    return Row.result(std::move(result));
  }
}

template <const auto& Row>
Outcome fastcall_row(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  TABULON_TRY_ASSIGN(auto bound, bind_call(signature_of<Row.spec>, args, nargs, kwnames));
  return run_row<Row>(Row, self, bound);
}

template <const auto& Row>
Outcome noargs_row(PyObject* self) {
  return run_row<Row>(Row, self, Arguments());
}

}  // namespace detail

// The PyMethodDef row of a method row. A method without parameters takes no arguments
// (the interpreter refuses any); one with parameters is a fast call with keywords.
template <const auto& Row>
PyMethodDef method_def() noexcept {
  if constexpr (Row.spec.parameters.empty()) {
    return noargs_method<&detail::noargs_row<Row>>(Row.spec.method_name,
                                                   docstring_of<Row.spec>.data());
  } else {
    return fastcall_method<&detail::fastcall_row<Row>>(Row.spec.method_name,
                                                       docstring_of<Row.spec>.data());
  }
}

}  // namespace tabulon::py
