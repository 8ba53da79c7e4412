// Methods as rows of one table: a row names the method, lists its arguments, and gives the
// operation and the mapping of its result. From the row come the binding signature, the
// docstring's text signature, and the body that binds the call, borrows the receiver, extracts
// every parameter in parameter order, runs the arguments' checks in the row's check order, runs
// the operation (without the interpreter lock unless the row says otherwise), and maps the
// result or the failure. Parameter names are written once.
//
//   constexpr auto kEntitySchema = py::method<EngineReceiver>(
//       "entity_schema", &entity_schema, response_document_to_python,
//       py::positional<py::TextArgument>("entity_identifier"),
//       py::positional_or_none<py::OptionalTextArgument>("access_profile"));
//
//   PyMethodDef methods[] = {py::method_def<kEntitySchema>(), ..., py::end_of_methods()};
//
// The operation takes the receiver's target (when the receiver borrows one), then one const
// reference per argument: an argument is one parameter, or a composite of several parameters
// that the operation receives as one value (the caller's identity of a call, say).
//
// A receiver is a module's own type describing what a method runs on:
//   static constexpr const char* class_name;  // "BaseTabulonClient"; null for module functions
//   static Expected<Hold> borrow(PyObject* self);  // optional: without it no target is passed
//   static const Target& target(const Hold&);      // the operation's first argument
//   static Failure failure(const Error&);          // maps an operation's std::expected error
//   static Failure argument_failure(const char* parameter, Failure);  // optional: rewrites the
//                                                  // failure of one parameter's extraction
//
// An extractor is a type with
//   using Value = ...;  // default-constructible
//   static Expected<Value> extract(PyObject* slot, const char* parameter);
// where `slot` is null when the caller did not give the argument, and failures carry the
// note "while processing '<parameter>'". An extractor may also check what it extracted:
//   static Expected<Checked> check(Value& value);
// and the operation then receives the Checked value. Checks run after every parameter is
// extracted, with the interpreter lock held, in the row's check order: argument order, except
// that an argument whose extractor (or composite check) declares
//   static constexpr bool checked_last = true;
// is checked after the others unless the row names it with checking_first.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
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

struct SecretTextArgument {  // a str, held in zeroising storage (see extract_secret_text)
  using Value = SecretBytes;
  static Expected<Value> extract(PyObject* slot, const char* parameter) {
    return extract_secret_text(slot, parameter);
  }
};

struct SignedArgument {  // an int (a bool, anything with __index__) of the signed 64-bit range
  using Value = std::int64_t;
  static Expected<Value> extract(PyObject* slot, const char* parameter) {
    return extract_signed(slot, parameter);
  }
};

struct Uint64Argument {  // an int (a bool, anything with __index__) from 0 to 2^64-1
  using Value = std::uint64_t;
  static Expected<Value> extract(PyObject* slot, const char* parameter) {
    return extract_unsigned(slot, parameter, UINT64_MAX);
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
template <PyTypeObject* (*Type)()>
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
template <PyTypeObject* (*Type)(), class T>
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
  // A member of a composite argument that stands after the row's other parameters.
  bool last = false;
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

// The same parameter, placed after the other parameters of every row that uses its composite
// (an optional member that the signatures keep at their end).
template <class Extractor>
constexpr Parameter<Extractor> last(Parameter<Extractor> parameter) {
  parameter.spec.last = true;
  return parameter;
}

// A composite argument: the parameters of `Extractors`, each extracted in its place in the
// signature, which the operation receives as one value, `Check::check(values&...)`, an
// Expected of that value (the members' own checks do not run).
template <class Check, class... Extractors>
struct Composite {
  std::array<ParameterSpec, sizeof...(Extractors)> parameters;
};

template <class Check, class... Extractors>
constexpr Composite<Check, Extractors...> composite(Parameter<Extractors>... members) {
  return {{members.spec...}};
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
static constexpr auto parameter_names = [] {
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
static constexpr Signature signature_of = [] {
  static_assert(detail::parameters_in_order(Spec.parameters),
                "parameters go required, then defaulting to None, then keyword-only");
  static_assert(Spec.parameters.size() <= Arguments::kMaxParameters);
  return Signature{Spec.class_name, Spec.method_name, parameter_names<Spec, false>,
                   detail::count_kind(Spec.parameters, ParameterKind::positional),
                   parameter_names<Spec, true>};
}();

// The docstring data of a spec: its text signature, "\n--\n\n" and its prose.
template <const auto& Spec>
static constexpr auto docstring_of = [] {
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

namespace detail {

// What the table needs of one argument of a row: its extractors, the values they extract, and
// whether (and how) the values are checked before the operation receives them.
template <class Argument>
struct ArgumentTraits;

template <class Extractor>
struct ArgumentTraits<Parameter<Extractor>> {
  using Extractors = std::tuple<Extractor>;
  using Extracted = std::tuple<typename Extractor::Value>;
  static constexpr bool checked =
      requires(typename Extractor::Value& value) { Extractor::check(value); };
  static constexpr bool checked_last = [] {
    if constexpr (requires { Extractor::checked_last; }) {
      return Extractor::checked_last;
    } else {
      return false;
    }
  }();
  static constexpr std::array<ParameterSpec, 1> parameters(const Parameter<Extractor>& argument) {
    return {argument.spec};
  }
  static auto check(Extracted& values)
    requires checked
  {
    return Extractor::check(std::get<0>(values));
  }
};

template <class Check, class... Members>
struct ArgumentTraits<Composite<Check, Members...>> {
  using Extractors = std::tuple<Members...>;
  using Extracted = std::tuple<typename Members::Value...>;
  static constexpr bool checked = true;
  static constexpr bool checked_last = [] {
    if constexpr (requires { Check::checked_last; }) {
      return Check::checked_last;
    } else {
      return false;
    }
  }();
  static constexpr auto parameters(const Composite<Check, Members...>& argument) {
    return argument.parameters;
  }
  static auto check(Extracted& values) {
    return std::apply([](auto&... value) { return Check::check(value...); }, values);
  }
};

// What the operation receives of an argument: the checked value, or the extracted one.
template <class Argument>
struct PassedValue {
  using type = std::tuple_element_t<0, typename ArgumentTraits<Argument>::Extracted>;
};
template <class Argument>
  requires ArgumentTraits<Argument>::checked
struct PassedValue<Argument> {
  using type = typename decltype(ArgumentTraits<Argument>::check(
      std::declval<typename ArgumentTraits<Argument>::Extracted&>()))::value_type;
};
template <class Argument>
using Passed = typename PassedValue<Argument>::type;

// Where a checked value is kept until the operation runs (nothing for an unchecked argument).
template <class Argument>
using CheckedSlot = std::conditional_t<ArgumentTraits<Argument>::checked,
                                       std::optional<Passed<Argument>>, std::monostate>;

// One parameter of the signature: the argument it belongs to and its place among that
// argument's members.
struct Slot {
  std::size_t argument;
  std::size_t member;
};

template <class... Arguments>
inline constexpr std::size_t parameter_count =
    (std::size_t{0} + ... + std::tuple_size_v<typename ArgumentTraits<Arguments>::Extracted>);

// The parameters of the arguments in signature order: each argument's members in place, then
// the members marked `last`, in argument order; with the slot of each.
template <class... Arguments>
constexpr auto lay_out(const Arguments&... arguments) {
  constexpr std::size_t count = parameter_count<Arguments...>;
  std::array<ParameterSpec, count> parameters{};
  std::array<Slot, count> slots{};
  std::size_t next = 0;
  for (const bool last : {false, true}) {
    std::size_t argument = 0;
    const auto place = [&](const auto& members) {
      for (std::size_t member = 0; member < members.size(); ++member) {
        if (members[member].last != last) continue;
        parameters[next] = members[member];
        slots[next] = {argument, member};
        ++next;
      }
      ++argument;
    };
    (place(ArgumentTraits<Arguments>::parameters(arguments)), ...);
    static_cast<void>(place);  // unused by a method without arguments
  }
  return std::pair{parameters, slots};
}

// The arguments in check order: argument order, with those checked last after the rest.
template <class... Arguments>
constexpr std::array<std::size_t, sizeof...(Arguments)> default_check_order() {
  constexpr std::array<bool, sizeof...(Arguments)> late{ArgumentTraits<Arguments>::checked_last...};
  std::array<std::size_t, sizeof...(Arguments)> order{};
  std::size_t next = 0;
  for (const bool last : {false, true}) {
    for (std::size_t argument = 0; argument < late.size(); ++argument) {
      if (late[argument] == last) order[next++] = argument;
    }
  }
  return order;
}

}  // namespace detail

template <class Receiver, class Operation, class Mapping, class... Arguments>
struct MethodRow {
  CallableSpec<detail::parameter_count<Arguments...>> spec;
  std::array<detail::Slot, detail::parameter_count<Arguments...>> slots;
  Operation operation;
  Mapping result;
  std::array<std::size_t, sizeof...(Arguments)> check_order =
      detail::default_check_order<Arguments...>();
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
  // The same row checking the argument that the operation receives as a `Checked` before the
  // others (which keep their order).
  template <class Checked>
  constexpr MethodRow checking_first() const {
    constexpr std::array<bool, sizeof...(Arguments)> matches{
        std::is_same_v<detail::Passed<Arguments>, Checked>...};
    static_assert(std::ranges::count(matches, true) == 1,
                  "exactly one argument is received as that type");
    const std::size_t first =
        static_cast<std::size_t>(std::ranges::find(matches, true) - matches.begin());
    MethodRow row = *this;
    std::size_t next = 0;
    row.check_order[next++] = first;
    for (const std::size_t argument : check_order) {
      if (argument != first) row.check_order[next++] = argument;
    }
    return row;
  }
};

// A row: the method's name, its operation (called with the receiver's target, when the
// receiver borrows one, then one const reference per argument), the mapping of the
// operation's value to a new reference, and the arguments in order.
template <class Receiver, class Operation, class Mapping, class... Arguments>
constexpr auto method(const char* name, Operation operation, Mapping result,
                      Arguments... arguments) {
  const auto [parameters, slots] = detail::lay_out(arguments...);
  return MethodRow<Receiver, Operation, Mapping, Arguments...>{
      {Receiver::class_name, name, name, detail::BorrowingReceiver<Receiver>, parameters},
      slots,
      operation,
      result,
  };
}

namespace detail {

template <class Receiver>
Failure argument_failure(const char* parameter, Failure failure) {
  if constexpr (requires { Receiver::argument_failure(parameter, std::move(failure)); }) {
    return Receiver::argument_failure(parameter, std::move(failure));
  } else {
    return failure;
  }
}

template <const auto& Row, class Receiver, class Operation, class Mapping, class... Args>
static Outcome run_row(const MethodRow<Receiver, Operation, Mapping, Args...>&, PyObject* self,
                       const Arguments& arguments) {
  using ArgumentList = std::tuple<Args...>;
  if constexpr (Row.lock == InterpreterLock::released) {
    static_assert((!std::is_same_v<Passed<Args>, Ref> && ...),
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

  // Every parameter extracted, in parameter order.
  std::tuple<typename ArgumentTraits<Args>::Extracted...> extracted;
  std::optional<Failure> failure;
  const bool extracted_all = [&]<std::size_t... K>(std::index_sequence<K...>) {
    const auto take = [&]<std::size_t k>() {
      constexpr Slot slot = Row.slots[k];
      using Argument = std::tuple_element_t<slot.argument, ArgumentList>;
      using Extractor =
          std::tuple_element_t<slot.member, typename ArgumentTraits<Argument>::Extractors>;
      const char* parameter = Row.spec.parameters[k].name;
      auto value = Extractor::extract(arguments[k], parameter);
      if (!value) {
        failure.emplace(argument_failure<Receiver>(parameter, std::move(value.error())));
        return false;
      }
      std::get<slot.member>(std::get<slot.argument>(extracted)) = std::move(*value);
      return true;
    };
    static_cast<void>(take);  // unused by a method without parameters
    return (take.template operator()<K>() && ...);
  }(std::make_index_sequence<Row.slots.size()>());
  if (!extracted_all) return std::unexpected(std::move(*failure));

  // Then the checks, in the row's check order.
  std::tuple<CheckedSlot<Args>...> checked;
  const bool checked_all = [&]<std::size_t... J>(std::index_sequence<J...>) {
    const auto run = [&]<std::size_t j>() {
      constexpr std::size_t a = Row.check_order[j];
      using Traits = ArgumentTraits<std::tuple_element_t<a, ArgumentList>>;
      if constexpr (Traits::checked) {
        auto value = Traits::check(std::get<a>(extracted));
        if (!value) {
          failure.emplace(std::move(value.error()));
          return false;
        }
        std::get<a>(checked).emplace(std::move(*value));
      }
      return true;
    };
    static_cast<void>(run);
    return (run.template operator()<J>() && ...);
  }(std::index_sequence_for<Args...>());
  if (!checked_all) return std::unexpected(std::move(*failure));

  const auto passed = [&]<std::size_t a>() -> const auto& {
    if constexpr (ArgumentTraits<std::tuple_element_t<a, ArgumentList>>::checked) {
      return *std::get<a>(checked);
    } else {
      return std::get<0>(std::get<a>(extracted));
    }
  };
  static_cast<void>(passed);
  const auto invoke = [&] {
    return [&]<std::size_t... A>(std::index_sequence<A...>) {
      if constexpr (BorrowingReceiver<Receiver>) {
        return Row.operation(Receiver::target(hold), passed.template operator()<A>()...);
      } else {
        return Row.operation(passed.template operator()<A>()...);
      }
    }(std::index_sequence_for<Args...>());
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
static Outcome fastcall_row(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames) {
  TABULON_TRY_ASSIGN(auto bound, bind_call(signature_of<Row.spec>, args, nargs, kwnames));
  return run_row<Row>(Row, self, bound);
}

template <const auto& Row>
static Outcome noargs_row(PyObject* self) {
  return run_row<Row>(Row, self, Arguments());
}

}  // namespace detail

// The PyMethodDef row of a method row. A method without parameters takes no arguments
// (the interpreter refuses any); one with parameters is a fast call with keywords.
template <const auto& Row>
static PyMethodDef method_def() noexcept {
  if constexpr (Row.spec.parameters.empty()) {
    return noargs_method<&detail::noargs_row<Row>>(Row.spec.method_name,
                                                   docstring_of<Row.spec>.data());
  } else {
    return fastcall_method<&detail::fastcall_row<Row>>(Row.spec.method_name,
                                                       docstring_of<Row.spec>.data());
  }
}

}  // namespace tabulon::py
