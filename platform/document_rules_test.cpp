// The document-rules engine on its own small documents: the reading rules from a JSON value and
// from text (which must agree), repeated names, positional forms, and the writers' orders.
#include "platform/document_rules.h"
#include "platform/document_tree.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/json_document.h"
#include "platform/json_text.h"

namespace tabulon {
namespace {

struct Inner {
  std::string b;
  std::string a;
};
constexpr auto kInner = document_rules<Inner>("struct Inner", required<&Inner::b, Text>("b"),
                                              required<&Inner::a, Text>("a"));

struct Outer {
  std::string name;
  std::optional<Inner> inner;
  std::vector<std::string> tags;
  std::map<std::string, std::string> labels;
  JsonValue extra;
  std::uint64_t count = 0;
};
constexpr auto kOuter =
    document_rules<Outer>("struct Outer", required<&Outer::name, Text>("name"),
                          optional<&Outer::inner, Nested<kInner>>("inner"),
                          optional_not_null<&Outer::tags, List<Text>>("tags"),
                          optional_not_null<&Outer::labels, TextMap>("labels"),
                          optional<&Outer::extra, WholeValue>("extra"),
                          optional<&Outer::count, Count>("count"))
        .with_min_positional(1);

// The refusal of `text`, or nothing; read from its JSON value when it has one, and always from
// the text.
std::optional<ReadKind> refusal(std::string_view text) {
  const auto direct = read_document_text(text, kOuter);
  if (const auto value = read_json_document(text)) {
    const auto plain = read_document(*value, kOuter);
    EXPECT_EQ(direct.has_value(), plain.has_value()) << text;
  }
  if (direct) return std::nullopt;
  return direct.error().kind;
}

TEST(DocumentRules, ReadingRules) {
  struct Case {
    std::string_view text;
    std::optional<ReadKind> refused;
  };
  const Case cases[] = {
      {R"({"name":"n"})", std::nullopt},
      {R"({"name":"n","inner":null,"extra":null,"count":null})", std::nullopt},
      {R"(["n"])", std::nullopt},
      {R"(["n",["b","a"],["t"]])", std::nullopt},
      {R"([])", ReadKind::PositionalLength},
      {R"(["n",null,[],{},null,1,2])", ReadKind::PositionalLength},
      {R"({})", ReadKind::MissingMember},
      {R"({"name":"n","other":1})", ReadKind::UnknownMember},
      {R"({"name":"n","name":"m"})", ReadKind::RepeatedMember},
      {R"({"name":"n","inner":{"b":"x","a":"y","b":"z"}})", ReadKind::RepeatedMember},
      {R"({"name":"n","tags":null})", ReadKind::WrongType},
      {R"({"name":"n","count":-1})", ReadKind::WrongType},
      {R"({"name":1})", ReadKind::WrongType},
      {R"({"name":"n","labels":{"a":1}})", ReadKind::WrongType},
      {R"("n")", ReadKind::WrongType},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.text), c.refused) << c.text;
  // Bytes that are no strict JSON value are refused from text whatever the document says.
  for (const std::string_view text : {R"({"name":"n"},)", R"({"name":"n" )" "\x01", "",
                                      R"({"name":"n","extra":[1,]})", R"({"name":'n'})"}) {
    EXPECT_FALSE(read_document_text(text, kOuter)) << text;
  }
}

// The member search compares names word by word; it must agree with a byte comparison for
// every size around the word widths and a difference at any position.
TEST(DocumentRules, MemberSearchComparesEveryByte) {
  for (std::size_t size = 0; size <= 25; ++size) {
    const std::string name(size, 'n');
    std::vector<std::string> names;
    for (std::size_t at = 0; at < size; ++at) {
      names.push_back(name);
      names.back()[at] = 'x';
    }
    names.push_back(name);  // the match comes last, after every near miss
    const std::vector<std::string_view> rows(names.begin(), names.end());
    EXPECT_EQ(find_member_row(rows.data(), rows.size(), name, 0), size) << size;
    for (std::size_t at = 0; at < size; ++at) {
      EXPECT_EQ(find_member_row(rows.data(), rows.size(), names[at], size), at) << size << at;
    }
    const std::string longer = name + "n";
    EXPECT_EQ(find_member_row(rows.data(), rows.size(), longer, 0), rows.size()) << size;
  }
}

TEST(DocumentRules, WholeValuesAndMapsKeepTheLaterName) {
  const auto read = read_document_text(
      R"({"name":"n","labels":{"z":"1","a":"2","z":"3"},"extra":{"k":[{"x":1,"x":2}],"k":{}}})",
      kOuter);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->labels, (std::map<std::string, std::string>{{"a", "2"}, {"z", "3"}}));
  EXPECT_EQ(read->extra, *read_json_document(R"({"k":{}})"));
  const auto nested = read_document_text(R"({"name":"n","extra":[{"x":1,"y":0,"x":2}]})", kOuter);
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->extra, *read_json_document(R"([{"x":2,"y":0}])"));
}

TEST(DocumentRules, WritersKeepTheirOrders) {
  const auto read = read_document_text(
      R"({"count":7,"inner":{"a":"y","b":"x"},"name":"n","labels":{"b":"1"},"tags":["t"]})",
      kOuter);
  ASSERT_TRUE(read);
  // Text in declaration order; the JSON value in byte order of the names.
  EXPECT_EQ(document_json_text(*read, kOuter),
            R"({"name":"n","inner":{"b":"x","a":"y"},"tags":["t"],"labels":{"b":"1"},)"
            R"("extra":null,"count":7})");
  std::string text;
  EXPECT_TRUE(append_compact_json(*document_json_value(*read, kOuter), text));
  EXPECT_EQ(text, R"({"count":7,"extra":null,"inner":{"a":"y","b":"x"},"labels":{"b":"1"},)"
                  R"("name":"n","tags":["t"]})");
}

}  // namespace
}  // namespace tabulon

namespace tabulon {
namespace {

// Members taken out of a JSON tree by a table whose kinds move what they keep: table order, the
// first failure deciding, names the table does not hold left alone.
enum class TakeError { Missing, NotText };

struct Taking {
  std::string name;
  std::optional<std::string> note;
  std::optional<std::string> held;  // the kind takes the std::optional itself
  std::string kept = "default";
};

struct TakeText {
  static std::expected<void, TakeError> take(JsonValue& value, std::string& out) {
    if (!value.is_string()) return std::unexpected(TakeError::NotText);
    out = std::move(value.as_string());
    return {};
  }
};
struct TakeWhole {
  static std::expected<void, TakeError> take(JsonValue& value, std::optional<std::string>& out) {
    if (!value.is_null()) return TakeText::take(value, out.emplace());
    out.reset();
    return {};
  }
};

constexpr auto kTaking = document_rules<Taking>(
    "struct Taking", required<&Taking::name, TakeText>("name"),
    optional_not_null<&Taking::note, TakeText>("note"),
    optional_not_null<&Taking::held, TakeWhole>("held"),
    optional<&Taking::kept, TakeText>("kept"));

TEST(DocumentRules, MembersTakenOutOfATree) {
  const auto take = [](std::string_view text) {
    JsonValue tree = *read_json_document(text);
    Taking taking;
    const auto status = take_members(tree, taking, kTaking, TakeError::Missing);
    return std::make_pair(status, taking);
  };
  auto [all, taken] = take(R"({"x":1,"kept":"k","held":"h","note":"n","name":"a"})");
  ASSERT_TRUE(all);
  EXPECT_EQ(taken.name, "a");
  EXPECT_EQ(taken.note, "n");
  EXPECT_EQ(taken.held, "h");
  EXPECT_EQ(taken.kept, "k");

  auto [few, defaults] = take(R"({"name":"a","held":null,"kept":null})");
  ASSERT_TRUE(few);
  EXPECT_FALSE(defaults.note);
  EXPECT_FALSE(defaults.held);
  EXPECT_EQ(defaults.kept, "default");  // null leaves an Optional member at its default

  EXPECT_EQ(take(R"({"note":"n"})").first.error(), TakeError::Missing);
  EXPECT_EQ(take(R"({"name":"a","note":null})").first.error(), TakeError::NotText);
  // The first row's failure decides, whatever the order of the text.
  EXPECT_EQ(take(R"({"note":1,"name":2})").first.error(), TakeError::NotText);
  EXPECT_EQ(take(R"({"note":1})").first.error(), TakeError::Missing);
}

}  // namespace
}  // namespace tabulon
