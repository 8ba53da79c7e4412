/*
 * Binds one Python call's arguments to a Signature's slots, raising TypeError in the interpreter's
 * wording when binding fails. ArgumentBinder is used in a fixed order: positional once, then
 * keyword once per name, then finish, which checks the required parameters. bind_call feeds it
 * from a vectorcall argument vector and keyword-name tuple. bind_constructor feeds it from a tuple
 * and a dict, then wraps the result in OwnedArguments so the values stay referenced.
 */
#include "platform/try.h"
#include "python/common/binding.h"

#include <string_view>
#include <vector>

namespace tabulon::py {

// Example: class "C" and method "m" give "C.m()"; a null class_name gives "m()".
std::string display_name(const Signature& signature) {
  std::string name;
  if (signature.class_name != nullptr) {
    name += signature.class_name;
    name += '.';
  }
  name += signature.method_name;
  name += "()";
  return name;
}

namespace {

// The message goes over with its length: a keyword name may hold NUL.
Failure raise_type_error(const std::string& message) {
  Ref text = Ref::steal(
      PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
  // If the str cannot be made, its own error stays set; either way the caller gets a raised
  // failure.
  if (text) PyErr_SetObject(PyExc_TypeError, text.get());
  return Failure::raised();
}

Failure too_many_positional(const Signature& signature, Py_ssize_t given) {
  const std::size_t total = signature.positional.size();
  std::string message = display_name(signature) + " takes ";
  // Example: 1 required of 3 positional with 4 given gives "C.m() takes from 1 to 3 positional
  // arguments but 4 were given".
  if (signature.required == total) {
    message += std::to_string(total);
  } else {
    message += "from " + std::to_string(signature.required) + " to " + std::to_string(total);
  }
  message += " positional arguments but " + std::to_string(given);
  message += given == 1 ? " was given" : " were given";
  return raise_type_error(message);
}

Failure missing_required(const Signature& signature, const Arguments& arguments) {
  std::vector<const char*> missing;
  // Only the required prefix is scanned, so the missing names keep parameter order.
  for (std::size_t i = 0; i < signature.required; ++i) {
    if (arguments[i] == nullptr) missing.push_back(signature.positional[i]);
  }
  std::string message = display_name(signature) + " missing " + std::to_string(missing.size()) +
                        " required positional " +
                        (missing.size() == 1 ? "argument: " : "arguments: ");
  // Joins the names as the interpreter does: 'a'; 'a' and 'b'; 'a', 'b', and 'c'.
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i > 0) {
      if (missing.size() == 2) {
        message += " and ";
      } else {
        message += i + 1 == missing.size() ? ", and " : ", ";
      }
    }
    message += '\'';
    message += missing[i];
    message += '\'';
  }
  return raise_type_error(message);
}

// Compares the names by content and returns -1 when none matches.
std::ptrdiff_t find_parameter(std::span<const char* const> names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (std::string_view(names[i]) == name) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

}  // namespace

class ArgumentBinder {
 public:
  explicit ArgumentBinder(const Signature& signature) : signature_(signature) {}

  Expected<void> positional(PyObject* const* args, Py_ssize_t nargs) {
    // The slot array holds kMaxParameters entries, so a larger signature is refused before any
    // slot is written.
    if (signature_.parameter_count() > Arguments::kMaxParameters) {
      return internal_failure("a signature has more parameters than the binder holds");
    }
    // Covers more positional values than positional parameters; a negative count is reported here
    // too.
    if (nargs < 0 || static_cast<std::size_t>(nargs) > signature_.positional.size()) {
      return std::unexpected(too_many_positional(signature_, nargs));
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) {
      arguments_.slots_[static_cast<std::size_t>(i)] = args[i];
    }
    return {};
  }

  Expected<void> keyword(PyObject* name, PyObject* value) {
    Py_ssize_t length = 0;
    const char* text = PyUnicode_AsUTF8AndSize(name, &length);
    if (text == nullptr) return raised();
    const std::string_view keyword(text, static_cast<std::size_t>(length));
    std::size_t slot = 0;
    // Keyword-only names are searched first and map after the positional slots: with 2 positional
    // parameters, keyword-only index 1 lands in slot 3.
    if (auto k = find_parameter(signature_.keyword_only, keyword); k >= 0) {
      slot = signature_.positional.size() + static_cast<std::size_t>(k);
    } else if (auto p = find_parameter(signature_.positional, keyword); p >= 0) {
      slot = static_cast<std::size_t>(p);
    } else {
      return std::unexpected(raise_type_error(display_name(signature_) +
                                              " got an unexpected keyword argument '" +
                                              std::string(keyword) + "'"));
    }
    // A slot already filled, by position or by an earlier keyword, raises the multiple-values
    // error naming its parameter.
    if (arguments_.slots_[slot] != nullptr) {
      const char* parameter = slot < signature_.positional.size()
                                  ? signature_.positional[slot]
                                  : signature_.keyword_only[slot - signature_.positional.size()];
      return std::unexpected(raise_type_error(display_name(signature_) +
                                              " got multiple values for argument '" +
                                              parameter + "'"));
    }
    arguments_.slots_[slot] = value;
    return {};
  }

  Expected<Arguments> finish() {
    // Stops at the first gap, whose message then lists every missing required parameter.
    for (std::size_t i = 0; i < signature_.required; ++i) {
      if (arguments_[i] == nullptr) {
        return std::unexpected(missing_required(signature_, arguments_));
      }
    }
    return arguments_;
  }

 private:
  const Signature& signature_;
  Arguments arguments_;
};

Expected<Arguments> bind_call(const Signature& signature, PyObject* const* args,
                              Py_ssize_t nargs, PyObject* kwnames) {
  ArgumentBinder binder(signature);
  // PyVectorcall_NARGS strips the offset flag from nargs, leaving the positional count.
  const Py_ssize_t positional = PyVectorcall_NARGS(nargs);
  TABULON_TRY(binder.positional(args, positional));
  if (kwnames != nullptr) {
    const Py_ssize_t count = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t i = 0; i < count; ++i) {
      // In a vectorcall the keyword values follow the positional ones in args, in the order of
      // kwnames.
      TABULON_TRY(binder.keyword(PyTuple_GET_ITEM(kwnames, i), args[positional + i]));
    }
  }
  return binder.finish();
}

OwnedArguments::OwnedArguments(const Arguments& arguments) noexcept : Arguments(arguments) {
  // Each slot gets a Ref made by Ref::borrow, so the strong references outlive a keyword
  // dictionary emptied by Python code during the call.
  for (std::size_t i = 0; i < kMaxParameters; ++i) owners_[i] = Ref::borrow(arguments[i]);
}

Expected<OwnedArguments> bind_constructor(const Signature& signature, PyObject* args,
                                          PyObject* kwargs) {
  ArgumentBinder binder(signature);
  const Py_ssize_t count = args != nullptr ? PyTuple_GET_SIZE(args) : 0;
  // An empty or null tuple leaves items null, and positional then copies nothing.
  PyObject* const* items = count > 0 ? &PyTuple_GET_ITEM(args, 0) : nullptr;
  TABULON_TRY(binder.positional(items, count));
  if (kwargs != nullptr) {
    Py_ssize_t position = 0;
    PyObject* name = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(kwargs, &position, &name, &value)) {
      TABULON_TRY(binder.keyword(name, value));
    }
  }
  // The bound slots are copied into OwnedArguments, which takes its references before the caller
  // reads any value.
  TABULON_TRY_ASSIGN(auto bound, binder.finish());
  return OwnedArguments(bound);
}

}  // namespace tabulon::py
