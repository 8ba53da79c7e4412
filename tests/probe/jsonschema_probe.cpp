// _tabulon_jsonschema_probe: a test-only module that exposes the JSON Schema validator to the
// differential test. Never installed.
//
//   check(schema_json, instance_json, assert_formats=False)
//     -> None when the instance is valid, else (message, instance_location, keyword_location);
//        raises ValueError with the compile error when the schema does not compile.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <exception>
#include <string_view>

#include "jsonschema/jsonschema.h"
#include "jsonschema/test_json.h"

namespace {

PyObject* check(PyObject*, PyObject* args) {
  const char* schema_text = nullptr;
  Py_ssize_t schema_size = 0;
  const char* instance_text = nullptr;
  Py_ssize_t instance_size = 0;
  int assert_formats = 0;
  if (!PyArg_ParseTuple(args, "s#s#|p", &schema_text, &schema_size, &instance_text,
                        &instance_size, &assert_formats)) {
    return nullptr;
  }
  try {
    namespace js = tabulon::jsonschema;
    const auto schema = js::testing::parse_json(std::string_view(schema_text, schema_size));
    const auto instance = js::testing::parse_json(std::string_view(instance_text, instance_size));
    js::CompileOptions options;
    options.assert_formats = assert_formats != 0;
    const auto compiled = js::compile(schema, options);
    if (!compiled) {
      PyErr_SetString(PyExc_ValueError, compiled.error().message.c_str());
      return nullptr;
    }
    const auto result = js::validate(**compiled, instance);
    if (result) Py_RETURN_NONE;
    const auto& f = result.error();
    return Py_BuildValue("(s#s#s#)", f.message.data(), static_cast<Py_ssize_t>(f.message.size()),
                         f.instance_location.data(),
                         static_cast<Py_ssize_t>(f.instance_location.size()),
                         f.keyword_location.data(),
                         static_cast<Py_ssize_t>(f.keyword_location.size()));
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
    return nullptr;
  }
}

PyMethodDef kMethods[] = {
    {"check", check, METH_VARARGS, "Compile a schema and validate an instance (JSON texts)."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef kModule = {PyModuleDef_HEAD_INIT, "_tabulon_jsonschema_probe", nullptr, 0, kMethods,
                       nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit__tabulon_jsonschema_probe() { return PyModule_Create(&kModule); }
