// The shapes of the caller's identity in the method signatures, and the check order of a row.
#include "python/casework/arguments.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <string_view>

namespace tabulon::casework_py {
namespace {

// A receiver with the members py::method reads (class_name, borrow, target), over an int rather
// than a client; borrow is only declared, since these tests read the rows' compile-time fields and
// never call a method.
struct Receiver {
  static constexpr const char* class_name = "CaseworkClient";
  static py::Expected<int> borrow(PyObject* self);
  static const int& target(const int& hold) noexcept { return hold; }
};

// An operation of the (target, call context, Uuid) shape the rows below use; its result 0 is never
// read.
constexpr auto operation = [](const int&, const casework::CaseworkCallContext&, const Uuid&) {
  return 0;
};
constexpr auto result = [](int) { return py::Outcome(); };
constexpr auto kTaskId = py::positional<UuidArgument>("task_id");

constexpr auto kSource = py::method<Receiver>("m", operation, result, kContext, kTaskId);
constexpr auto kNoSource =
    py::method<Receiver>("m", operation, result, kContextWithoutSource, kTaskId);
constexpr auto kOptionalSource = py::method<Receiver>(
    "m", operation, result, kContextOptionalSource, py::positional_or_none<UuidArgument>("id"));
constexpr auto kOptionalSourceLast =
    py::method<Receiver>("m", operation, result, kContextOptionalSourceLast, kTaskId);
constexpr auto kContextFirst = kSource.checking_first<casework::CaseworkCallContext>();
constexpr auto kTokenAlone = py::method<Receiver>(
    "m", [](const int&, const BearerToken&, const Uuid&) { return 0; }, result, kToken,
    py::positional<UuidArgument>("grant_id"));

// The docstring of a row's spec, whose first part is the text signature CPython reads: the name
// and parameters, ended by "\n--\n\n".
template <const auto& Row>
std::string_view signature() {
  return py::docstring_of<Row.spec>.data();
}

TEST(CallContextShapes, StandWhereTheSignaturesPutThem) {
  EXPECT_EQ(signature<kSource>(), "m($self, token, profile, source_profile, task_id)\n--\n\n");
  EXPECT_EQ(signature<kNoSource>(), "m($self, token, profile, task_id)\n--\n\n");
  EXPECT_EQ(signature<kOptionalSource>(),
            "m($self, token, profile, source_profile=None, id=None)\n--\n\n");
  EXPECT_EQ(signature<kOptionalSourceLast>(),
            "m($self, token, profile, task_id, source_profile=None)\n--\n\n");
  EXPECT_EQ(signature<kTokenAlone>(), "m($self, token, grant_id)\n--\n\n");
  // required counts the parameters without a None default: token, profile and task_id make 3 for
  // kOptionalSourceLast, while kOptionalSource stops at 2 because source_profile and every
  // parameter after it default to None.
  EXPECT_EQ(py::signature_of<kOptionalSourceLast.spec>.required, 3u);
  EXPECT_EQ(py::signature_of<kOptionalSource.spec>.required, 2u);
}

TEST(CallContextShapes, EachParameterFeedsItsArgument) {
  // token, profile, task_id, source_profile: the trailing member still belongs to the context.
  constexpr std::array<std::array<std::size_t, 2>, 4> expected{{{0, 0}, {0, 1}, {1, 0}, {0, 2}}};
  for (std::size_t k = 0; k < expected.size(); ++k) {
    EXPECT_EQ(kOptionalSourceLast.slots[k].argument, expected[k][0]) << k;
    EXPECT_EQ(kOptionalSourceLast.slots[k].member, expected[k][1]) << k;
  }
}

TEST(CallContextShapes, TheTokenIsCheckedLastUnlessTheRowSaysFirst) {
  // check_order lists argument indices in checking order: {1, 0} checks the method's own argument
  // before the context (index 0), and checking_first turns that into {0, 1}.
  EXPECT_EQ(kSource.check_order, (std::array<std::size_t, 2>{1, 0}));
  EXPECT_EQ(kContextFirst.check_order, (std::array<std::size_t, 2>{0, 1}));
  EXPECT_EQ(kTokenAlone.check_order, (std::array<std::size_t, 2>{1, 0}));
}

}  // namespace
}  // namespace tabulon::casework_py
