/*
 * Exercises the key rule, the field-name rule, the value domain, the compact writer, the create
 * body and the JSON Patch builder through their public functions, mostly as tables of cases
 * checked in one loop. The helpers parse fixed text with the strict reader, build one-member
 * objects and nested containers, and write values through append_mutation_json. Several tests read
 * the written text back with parse_strict_json to show it yields the same tree. Each patch builder
 * is filled with pushes and then moved into build_json_patch, so it is used once.
 */
#include "vorn/mutation_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "vorn/strict_json.h"

namespace tabulon::vorn {
namespace {

using E = MutationError;

// A failed parse records a test failure but still returns a default JsonValue, so the calling test
// goes on to report its own mismatches.
JsonValue json(std::string_view text) {
  auto value = parse_strict_json(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : JsonValue();
}

// object_from_sorted takes members already in order; a single member is sorted by itself.
JsonValue object(std::string name, JsonValue value) {
  return JsonValue::object_from_sorted({{std::move(name), std::move(value)}});
}

// `depth` arrays (or objects with the one member "a") around `inner`.
JsonValue nest(std::size_t depth, JsonValue inner, bool objects = false) {
  // Each pass wraps the value one level deeper, so depth 3 around 1 gives [[[1]]]; `depth` counts
  // only the added containers, not `inner`.
  for (std::size_t i = 0; i < depth; ++i)
    inner = objects ? object("a", std::move(inner)) : JsonValue::array({std::move(inner)});
  return inner;
}

// A refused write fails the test here, so callers compare only the text of values the writer
// accepted.
std::string written(const JsonValue& value) {
  SecretBytes out;
  EXPECT_TRUE(append_mutation_json(value, out));
  return std::string(out.view());
}

// The table sits on the rule's edges: 256 bytes is accepted, while 257 and 0 are refused. It also
// holds bytes just outside 0x21..0x7E (space, tab, 0x7F, UTF-8), the two excluded signs, and a NUL
// kept by building the string with length 3.
TEST(IdempotencyKeyRule, AcceptsVisibleAsciiButCommaAndSemicolon) {
  const struct {
    std::string key;
    bool accepted;
  } cases[] = {
      {std::string(256, 'k'), true},
      {"A-z_0~!\"#$%&'()*+./:<=>?@[\\]^`{|}", true},
      {"k", true},
      {std::string(257, 'k'), false},
      {"", false},
      {"a b", false},
      {"a\tb", false},
      {"a\x7f", false},
      {"caf\xc3\xa9", false},
      {"a,b", false},
      {"a;b", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    const auto key = make_idempotency_key(c.key);
    EXPECT_EQ(key.has_value(), c.accepted) << c.key;
    if (key) {
      // An accepted key keeps the caller's bytes unchanged.
      EXPECT_EQ(key->view(), c.key);
    }
  }
  EXPECT_EQ(kIdempotencyKeyInvalid, "Base Tabulon Engine idempotency key is invalid");
}

TEST(IdempotencyKeyRule, ARefusedRecoveredKeyLeavesOnlyZeros) {
  SecretBytes buffer("secret-key;with-a-semicolon");
  // Reserving 64 makes the capacity larger than the string, so the loop below proves that the
  // whole block, not just the used bytes, is overwritten.
  buffer.reserve(64);
  const auto key = check_recovered_idempotency_key(std::move(buffer));
  ASSERT_FALSE(key.has_value());
  // The moved-from buffer keeps its block for the caller to release: all of it zeros.
  ASSERT_EQ(buffer.size(), 0u);  // NOLINT(bugprone-use-after-move): refusal leaves it in place
  ASSERT_GE(buffer.capacity(), 64u);
  // Every byte up to capacity is checked, including those past the old contents.
  for (std::size_t i = 0; i < buffer.capacity(); ++i) ASSERT_EQ(buffer.data()[i], 0) << i;

  SecretBytes good("k-1");
  const auto accepted = check_recovered_idempotency_key(std::move(good));
  ASSERT_TRUE(accepted.has_value());
  EXPECT_EQ(accepted->view(), "k-1");
  // The copy must compare equal yet live in its own block at another address.
  const IdempotencyKey copy = *accepted;  // copies are independent wiped blocks
  EXPECT_EQ(copy, *accepted);
  EXPECT_NE(copy.view().data(), accepted->view().data());
}

TEST(MutationFieldNames, Rule) {
  for (std::string_view name : {"a", "a1B2", "zZ9"})
    EXPECT_TRUE(check_patch_field_name(name).has_value()) << name;
  // "a" plus 63 letters is exactly 64 bytes, the longest name; 65 bytes is refused below.
  EXPECT_TRUE(is_mutation_field_name("a" + std::string(63, 'B')));
  // The refused names break the rule in turn: an uppercase or digit first byte, an underscore, a
  // hyphen, an empty name, a space and non-ASCII bytes.
  for (std::string_view name : {"A", "1a", "a_b", "a-b", "", "a b", "caf\xc3\xa9"})
    EXPECT_EQ(check_patch_field_name(name).error(), E::InvalidFieldName) << name;
  EXPECT_FALSE(is_mutation_field_name("a" + std::string(64, 'b')));
  EXPECT_EQ(escape_json_pointer("name"), "/data/name");
  // "~" is replaced before "/", so "a~b/c~/" becomes "a~0b~1c~0~1"; in the other order the "~1"
  // made from "/" would itself turn into "~01".
  EXPECT_EQ(escape_json_pointer("a~b/c~/"), "/data/a~0b~1c~0~1");
}

TEST(MutationValueDomain, Numbers) {
  // These cases count significant bits. 2^53 and 2^60 have one bit each. 2^53+1 spans bits 53..0,
  // which is 54 bits. 2^64-2048 sets bits 63..11, which is 53 bits and passes, while the largest
  // uint64 has 64 bits. The int64 minimum has magnitude 2^63, one bit, so it passes, but -(2^53)-1
  // has magnitude 2^53+1 and fails.
  constexpr std::uint64_t two53 = std::uint64_t{1} << 53;
  const struct {
    JsonValue value;
    bool accepted;
  } cases[] = {
      {JsonValue::uint(two53), true},
      {JsonValue::uint(two53 + 1), false},
      {JsonValue::uint(std::uint64_t{1} << 60), true},
      {JsonValue::uint(std::numeric_limits<std::uint64_t>::max() - 2047), true},  // 2^64-2048
      {JsonValue::uint(std::numeric_limits<std::uint64_t>::max()), false},
      {JsonValue::integer(std::numeric_limits<std::int64_t>::min()), true},
      {JsonValue::integer(-static_cast<std::int64_t>(two53) - 1), false},
      {JsonValue::integer(-static_cast<std::int64_t>(two53)), true},
      {JsonValue::number(0.1), true},
      {JsonValue::number(std::numeric_limits<double>::infinity()), false},
      {JsonValue::number(-std::numeric_limits<double>::infinity()), false},
      {JsonValue::number(std::nan("")), false},
  };
  for (const auto& c : cases) {
    // Directly, deep inside an array, and as create data.
    EXPECT_EQ(check_mutation_value(c.value, 2).has_value(), c.accepted) << written(c.value);
    // Three arrays around the value put it at level 5, well inside the nesting bound, so only the
    // number rule decides.
    EXPECT_EQ(check_mutation_value(nest(3, c.value), 2).has_value(), c.accepted);
    // As member "n" of the data object the value sits at level 2, and a refusal must come back as
    // ValueOutsideDomain.
    auto body = build_create_body(object("n", c.value));
    EXPECT_EQ(body.has_value(), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(body.error(), E::ValueOutsideDomain);
    }
  }
}

// Engine answers carry record data up to four containers deep and the strict reader opens at
// most 127: arrays and objects up to level 124, scalars up to 125, so that whatever is sent
// reads back inside a batch answer.
TEST(MutationValueDomain, NestingStopsWhereAnswersCanStillBeRead) {
  // The member starts at level 2. With 123 arrays the outermost is at 2 and the innermost at 124,
  // the container limit, and the scalar is at 125. With 124 arrays the innermost is at 125 and is
  // refused. An empty array as `inner` is itself a container, so it needs one wrapper fewer.
  const struct {
    JsonValue member;  // the value of data member "x", at level 2
    bool accepted;
  } cases[] = {
      {nest(123, JsonValue::uint(1)), true},            // arrays up to 124, the scalar at 125
      {nest(124, JsonValue::uint(1)), false},           // an array at 125
      {nest(123, JsonValue::array()), false},           // an empty array at 125
      {nest(122, JsonValue::array()), true},            // an empty array at 124
      {nest(123, JsonValue::string("s"), true), true},  // objects alike
      {nest(124, JsonValue::null(), true), false},
      {nest(122, JsonValue::object_from_sorted({}), true), true},
      {nest(123, JsonValue::object_from_sorted({}), true), false},
  };
  for (const auto& c : cases) {
    auto body = build_create_body(object("x", c.member));
    ASSERT_EQ(body.has_value(), c.accepted);
    // The same member as a replace value is also at level 2, so a patch must accept and refuse
    // exactly what a create does.
    JsonPatchBuilder patch;
    EXPECT_EQ(push_patch_operation(patch, PatchOp::Replace, "x", c.member).has_value(),
              c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(body.error(), E::ValueOutsideDomain);
      continue;
    }
    // The deepest accepted data reads back as a batch answer's result data.
    const std::string data(body->body.view().substr(8, body->body.size() - 9));
    // In this answer the data object sits at level 4 instead of 1, three levels deeper. A
    // container at create level 124 therefore opens at 127, the most the strict reader allows, and
    // must still parse.
    const std::string answer = R"({"results":[{"data":)" + data + "}]}";
    auto read = parse_strict_json(answer);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read->find("results")->as_array()[0].find("data"), object("x", c.member));
  }
}

TEST(MutationWriter, WritesTheCompactFormThatReadsBackToTheSameTree) {
  // The writer drops all whitespace and emits "a" before "b" as the parsed tree holds them. It
  // leaves "/" unescaped, keeps "1.0" and "-0.0" as doubles, and writes 1e300 as "1e+300".
  EXPECT_EQ(written(json(R"( {"b":[1,-2,1.0,0.5,1e300,-0.0,true,null,{}], "a":"q\"\\/"} )")),
            R"({"a":"q\"\\/","b":[1,-2,1.0,0.5,1e+300,-0.0,true,null,{}]})");
  EXPECT_EQ(written(JsonValue::string(std::string("\b\t\n\f\r\x01\x1f\x7f\xc3\xa9", 10))),
            "\"\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xc3\xa9\"");
  EXPECT_EQ(written(JsonValue::uint(18446744073709551615u)), "18446744073709551615");
  // The list spans the points where the exponent form may switch (1e16, 1e21, 1e22), the smallest
  // subnormal, the largest double, values past 2^53, negative zero and a half. is_double proves
  // that a fraction or exponent was kept, so each value does not read back as an integer.
  const double doubles[] = {1.0,    -1.0,   0.1,    1e21, 1e22, 123456789012.0, 5e-324,
                            1e-7,   2.5e-8, 9007199254740993.0, std::numeric_limits<double>::max(),
                            -0.0,   100.0,  1e16, 7.770000106160191e20, 123456789012345680000.0,
                            -9007199254740992.0, 4503599627370495.5};
  for (const double d : doubles) {
    const JsonValue value = JsonValue::number(d);
    const std::string text = written(value);
    auto read = parse_strict_json(text);
    ASSERT_TRUE(read.has_value()) << text;
    EXPECT_TRUE(read->is_double()) << text;
    EXPECT_EQ(*read, value) << text;
  }
  SecretBytes out;
  EXPECT_FALSE(append_mutation_json(JsonValue::number(std::nan("")), out));
}

TEST(CreateBody, BuildsTheBodyAndFieldSet) {
  // The members are written in ascending byte order, and the same names form `fields`. A fresh
  // create carries no recovery.
  auto body = build_create_body(json(R"({"name":"Ada","age":36,"tags":["x"],"score":1.0})"));
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(body->body.view(), R"({"data":{"age":36,"name":"Ada","score":1.0,"tags":["x"]}})");
  EXPECT_EQ(body->fields, (std::vector<std::string>{"age", "name", "score", "tags"}));
  EXPECT_FALSE(body->recovery.has_value());

  auto empty = build_create_body(json("{}"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->body.view(), R"({"data":{}})");
  EXPECT_TRUE(empty->fields.empty());

  // Names first (in byte order), then values: a bad name wins over a bad value.
  EXPECT_EQ(build_create_body(json(R"({"Bad":1,"ok":1})")).error(), E::InvalidFieldName);
  EXPECT_EQ(build_create_body(object("a_b", JsonValue::number(INFINITY))).error(),
            E::InvalidFieldName);
  // Nested member names are not field names.
  EXPECT_TRUE(build_create_body(json(R"({"a":{"Any name_-":1}})")).has_value());
  EXPECT_EQ(build_create_body(json("[]")).error(), E::UnencodableBody);
}

TEST(CreateBody, SizeBound) {
  // The overhead is the 17 bytes around the string in {"data":{"a":""}}. A string of 2,097,152 -
  // 17 bytes gives a body of exactly the bound, and one byte more is OversizedBody.
  const std::size_t overhead = std::string_view(R"({"data":{"a":""}})").size();
  auto at = build_create_body(object("a", JsonValue::string(std::string(kMaxMutationBodyBytes - overhead, 'x'))));
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(at->body.size(), kMaxMutationBodyBytes);
  auto over = build_create_body(
      object("a", JsonValue::string(std::string(kMaxMutationBodyBytes - overhead + 1, 'x'))));
  EXPECT_EQ(over.error(), E::OversizedBody);
}

TEST(JsonPatch, WritesOperationsInPushOrder) {
  JsonPatchBuilder builder;
  ASSERT_TRUE(push_patch_operation(builder, PatchOp::Replace, "name", JsonValue::string("x")));
  ASSERT_TRUE(push_patch_operation(builder, PatchOp::Remove, "note", std::nullopt));
  ASSERT_TRUE(push_patch_operation(builder, PatchOp::Test, "age", json(R"({"b":1.0,"a":null})")));
  ASSERT_TRUE(push_patch_operation(builder, PatchOp::Add, "tags", JsonValue::null()));
  auto patch = build_json_patch(std::move(builder));
  ASSERT_TRUE(patch.has_value());
  EXPECT_EQ(patch->body.view(),
            R"([{"op":"replace","path":"/data/name","value":"x"},{"op":"remove","path":"/data/note"},)"
            R"({"op":"test","path":"/data/age","value":{"a":null,"b":1.0}},)"
            R"({"op":"add","path":"/data/tags","value":null}])");
  using R = PatchFieldRule;
  EXPECT_EQ(patch->checks, (std::vector<PatchFieldCheck>{{R::Writable, "name"},
                                                         {R::Removable, "note"},
                                                         {R::Readable, "age"},
                                                         {R::Writable, "tags"}}));
}

TEST(JsonPatch, Refusals) {
  JsonPatchBuilder none;
  EXPECT_EQ(build_json_patch(std::move(none)).error(), E::NoMutatingOperation);
  JsonPatchBuilder tests_only;
  ASSERT_TRUE(push_patch_operation(tests_only, PatchOp::Test, "a", JsonValue::uint(1)));
  EXPECT_EQ(build_json_patch(std::move(tests_only)).error(), E::NoMutatingOperation);

  JsonPatchBuilder full;
  // Alternate add and remove pushes on one field fill the builder to 128. The value given with
  // each remove is dropped, so it does not matter.
  for (std::size_t i = 0; i < kMaxPatchOperations; ++i)
    ASSERT_TRUE(push_patch_operation(full, i % 2 ? PatchOp::Remove : PatchOp::Add, "a",
                                     JsonValue::uint(i)));
  // The count is checked before the name.
  EXPECT_EQ(push_patch_operation(full, PatchOp::Add, "Bad", JsonValue::uint(1)).error(),
            E::TooManyOperations);
  EXPECT_EQ(push_patch_operation(full, PatchOp::Remove, "a", std::nullopt).error(),
            E::TooManyOperations);
  // Exactly 128 operations still build.
  EXPECT_TRUE(build_json_patch(std::move(full)).has_value());

  // A refused push leaves the builder as it was.
  JsonPatchBuilder builder;
  EXPECT_EQ(push_patch_operation(builder, PatchOp::Add, "1a", JsonValue::uint(1)).error(),
            E::InvalidFieldName);
  EXPECT_EQ(push_patch_operation(builder, PatchOp::Add, "a", JsonValue::uint(~0ull)).error(),
            E::ValueOutsideDomain);
  EXPECT_EQ(push_patch_operation(builder, PatchOp::Add, "a", std::nullopt).error(),
            E::UnencodableBody);
  EXPECT_TRUE(builder.operations().empty());
  EXPECT_FALSE(builder.has_mutating_operation());

  JsonPatchBuilder big;
  // The push checks no size, so a value of 2,097,152 bytes is accepted. Only the written patch,
  // with its op and path text around the value, goes over the bound.
  ASSERT_TRUE(push_patch_operation(big, PatchOp::Add, "a",
                                   JsonValue::string(std::string(kMaxMutationBodyBytes, 'x'))));
  EXPECT_EQ(build_json_patch(std::move(big)).error(), E::OversizedBody);
}

TEST(JsonPatch, FieldChecksAgainstBinding) {
  // The sets are in ascending byte order, as the check requires.
  const std::vector<std::string> readable{"age", "name"};
  const std::vector<std::string> writable{"name", "note"};
  const std::vector<std::string> removable{"note"};
  using R = PatchFieldRule;
  const struct {
    std::vector<PatchFieldCheck> checks;
    std::optional<MutationError> error;
  } cases[] = {
      {{{R::Writable, "name"}, {R::Readable, "age"}, {R::Removable, "note"}}, std::nullopt},
      {{}, std::nullopt},
      // Writable but not readable: the test fails on the readable rule.
      {{{R::Writable, "note"}, {R::Readable, "note"}}, E::FieldNotReadable},
      {{{R::Writable, "age"}}, E::FieldNotWritable},
      {{{R::Removable, "name"}, {R::Writable, "age"}}, E::FieldNotRemovable},
      {{{R::Readable, "Age"}}, E::FieldNotReadable},
  };
  for (const auto& c : cases) {
    auto result = check_patch_fields_against_binding(c.checks, readable, writable, removable);
    EXPECT_EQ(result.has_value(), !c.error.has_value());
    if (c.error && !result) {
      EXPECT_EQ(result.error(), *c.error);
    }
  }
  // With all three sets empty, any check misses on its first field.
  EXPECT_EQ(check_patch_fields_against_binding(std::vector<PatchFieldCheck>{{R::Readable, "a"}},
                                               {}, {}, {})
                .error(),
            E::FieldNotReadable);
}

TEST(MutationErrors, Messages) {
  // The numbers in the texts match kMaxPatchOperations (128) and kMaxMutationBodyBytes
  // (2,097,152).
  const std::pair<MutationError, std::string_view> rows[] = {
      {E::InvalidFieldName, "a Base Tabulon Engine mutation field name is invalid"},
      {E::ValueOutsideDomain,
       "a Base Tabulon Engine mutation value is outside the supported I-JSON domain"},
      {E::TooManyOperations, "a Base Tabulon Engine patch has more than 128 operations"},
      {E::NoMutatingOperation,
       "a Base Tabulon Engine patch must contain at least one mutating operation"},
      {E::OversizedBody, "a Base Tabulon Engine mutation body exceeds 2097152 encoded bytes"},
      {E::UnencodableBody, "a Base Tabulon Engine mutation body could not be encoded"},
      {E::FieldNotReadable,
       "a Base Tabulon Engine patch field is not readable for the selected operation"},
      {E::FieldNotWritable,
       "a Base Tabulon Engine patch field is not writable for the selected operation"},
      {E::FieldNotRemovable,
       "a Base Tabulon Engine patch field is not removable for the selected operation"},
  };
  for (const auto& [error, message] : rows) EXPECT_EQ(mutation_error_message(error), message);
}

}  // namespace
}  // namespace tabulon::vorn
