// Adding a public name to a module in its exec step: the name goes into __all__ first (created
// when the module has none), then the attribute is set.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <span>
#include <string_view>

namespace tabulon::py {

// What an __all__ that is not a list gives: a TypeError, or (as a failed append) the binding
// layer's internal fault "could not append __name__ to __all__: <name>".
enum class NonListAll : bool { type_error, internal_fault };

// False with a Python error set on failure.
bool add_to_module(PyObject* module, const char* name, PyObject* value,
                   NonListAll non_list = NonListAll::internal_fault);

// A new list of str from the texts, in order, added under `name`.
bool add_str_list(PyObject* module, const char* name, std::span<const std::string_view> texts,
                  NonListAll non_list = NonListAll::internal_fault);

// The str `value` added under `name`.
bool add_str(PyObject* module, const char* name, const char* value,
             NonListAll non_list = NonListAll::internal_fault);

}  // namespace tabulon::py
