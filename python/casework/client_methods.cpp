// The methods of CaseworkClient: the class's method table, one row per method whose body is
// built.
#include "python/casework/client.h"
#include "python/common/method_table.h"

namespace tabulon::casework_py {

namespace {

PyMethodDef methods[] = {
    py::end_of_methods(),
};

}  // namespace

PyMethodDef* client_methods() noexcept { return methods; }

}  // namespace tabulon::casework_py
