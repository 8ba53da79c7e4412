/*
 * Registers public names on a module by appending each name to the module's __all__, creating an
 * empty list there when absent, and only then setting the attribute. add_str and add_str_list
 * build a str or a list of str and hand it to add_to_module. Every function returns false with a
 * Python error set on failure.
 */
#include "python/common/module_names.h"

#include <string>

#include "python/common/entry.h"
#include "python/common/ref.h"

namespace tabulon::py {

namespace {

// The module's __all__ list (borrowed), created and set first when the module has none.
PyObject* all_list(PyObject* module) {
  PyObject* dict = PyModule_GetDict(module);
  Ref name = Ref::steal(PyUnicode_FromString("__all__"));
  if (dict == nullptr || !name) return nullptr;
  PyObject* all = PyDict_GetItemWithError(dict, name.get());
  // A null result with no error set means the dict has no __all__, so one is created below.
  if (all != nullptr || PyErr_Occurred() != nullptr) return all;
  Ref created = Ref::steal(PyList_New(0));
  if (!created || PyObject_SetAttr(module, name.get(), created.get()) < 0) return nullptr;
  return created.get();  // the module's dict keeps it alive
}

}  // namespace

bool add_to_module(PyObject* module, const char* name, PyObject* value, NonListAll non_list) {
  PyObject* all = all_list(module);
  if (all == nullptr) return false;
  if (!PyList_Check(all) && non_list == NonListAll::type_error) {
    PyErr_SetString(PyExc_TypeError, "the module's __all__ is not a list");
    return false;
  }
  Ref key = Ref::steal(PyUnicode_FromString(name));
  if (!key) return false;
  // A non-list __all__ reaching here takes the internal_fault path, and any append error is
  // replaced by that fault.
  if (!PyList_Check(all) || PyList_Append(all, key.get()) < 0) {
    PyErr_Clear();
    raise_internal_fault(std::string("could not append __name__ to __all__: ") + name);
    return false;
  }
  // If this fails, the name stays appended to __all__.
  return PyObject_SetAttr(module, key.get(), value) == 0;
}

bool add_str_list(PyObject* module, const char* name, std::span<const std::string_view> texts,
                  NonListAll non_list) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(texts.size())));
  if (!list) return false;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    PyObject* text = PyUnicode_FromStringAndSize(texts[i].data(),
                                                 static_cast<Py_ssize_t>(texts[i].size()));
    // The new list's slots start null, so dropping it releases only the items already filled.
    if (text == nullptr) return false;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), text);
  }
  return add_to_module(module, name, list.get(), non_list);
}

bool add_str(PyObject* module, const char* name, const char* value, NonListAll non_list) {
  Ref text = Ref::steal(PyUnicode_FromString(value));
  return text && add_to_module(module, name, text.get(), non_list);
}

}  // namespace tabulon::py
