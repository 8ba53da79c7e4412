// The evaluation state of one `validate` call.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jsonschema/schema_impl.h"

namespace tabulon::jsonschema::detail {

// Nested subschema evaluations allowed in one validation; a reference cycle that never
// moves into the value ends here instead of exhausting the stack.
inline constexpr int kMaxEvaluationDepth = 1000;

// Which members and items of the current value some keyword evaluated (by position).
struct Evaluated {
  std::vector<char> members;
  std::vector<char> items;

  void mark_member(std::size_t i, std::size_t count) { mark(members, i, count); }
  void mark_item(std::size_t i, std::size_t count) { mark(items, i, count); }
  bool member(std::size_t i) const noexcept { return i < members.size() && members[i]; }
  bool item(std::size_t i) const noexcept { return i < items.size() && items[i]; }
  void merge(const Evaluated& other) {
    merge_into(members, other.members);
    merge_into(items, other.items);
  }

 private:
  static void mark(std::vector<char>& bits, std::size_t i, std::size_t count) {
    if (bits.size() < count) bits.resize(count, 0);
    bits[i] = 1;
  }
  static void merge_into(std::vector<char>& to, const std::vector<char>& from) {
    if (to.size() < from.size()) to.resize(from.size(), 0);
    for (std::size_t i = 0; i < from.size(); ++i) to[i] |= from[i];
  }
};

class Evaluator {
 public:
  // The subschema `node` on `value`, at the current instance location.
  bool eval(const Node& node, const JsonValue& value, Evaluated* annotations);
  // The same at a member or an item of the current value.
  bool eval_member(const Node& node, const JsonValue& value, const std::string& name);
  bool eval_item(const Node& node, const JsonValue& value, std::size_t index);
  // The same without recording failures (a branch whose failure is not an error by itself).
  bool probe(const Node& node, const JsonValue& value, Evaluated* annotations);
  bool probe_item(const Node& node, const JsonValue& value, std::size_t index);

  // Records the first failure (unless probing) and returns false.
  bool fail(std::string_view keyword_location, std::string message);
  bool fail(const Keyword& keyword, std::string message);
  bool fail_at_member(std::string_view keyword_location, const std::string& name,
                      std::string message);
  bool fail_at_item(std::string_view keyword_location, std::size_t index, std::string message);
  // A failure that no branch may turn into success: a limit was reached. Always recorded.
  bool abort(std::string_view keyword_location, std::string message);
  bool abort(const Keyword& keyword, std::string message) {
    return abort(keyword.location(), std::move(message));
  }
  bool aborted() const noexcept { return aborted_; }
  bool probing() const noexcept { return quiet_ > 0; }

  const std::vector<const Resource*>& dynamic_scope() const noexcept { return scope_; }

  std::optional<ValidationFailure> take_failure() { return std::move(failure_); }

 private:
  struct Step {
    const std::string* name;  // null for an array position
    std::size_t index;
  };
  std::string instance_location() const;

  std::vector<Step> path_;
  std::vector<const Resource*> scope_;
  int depth_ = 0;
  int quiet_ = 0;
  bool aborted_ = false;
  std::optional<ValidationFailure> failure_;
};

}  // namespace tabulon::jsonschema::detail
