// A task assertion leaves no copy behind: while the test watches, every block given back to the
// heap is scanned for the assertion's text, across reading the answer (accepted or refused) and
// releasing what was read. The scan replaces the global operator delete of this binary; it is
// idle unless a test watches, and is left out of sanitizer builds (whose allocator owns it).
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "casework/task_grant_documents.h"

#if defined(__SANITIZE_ADDRESS__)
#define TABULON_HEAP_SCAN 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define TABULON_HEAP_SCAN 0
#endif
#endif
#ifndef TABULON_HEAP_SCAN
#define TABULON_HEAP_SCAN 1
#endif

namespace {

std::atomic<bool> watching{false};
std::atomic<int> leaked_copies{0};
constexpr std::string_view kMarker = "assertion-7f3a9c-do-not-keep";

[[maybe_unused]] void scan(void* block) noexcept {
  if (block == nullptr || !watching.load(std::memory_order_relaxed)) return;
  const std::size_t size = malloc_usable_size(block);
  const auto* bytes = static_cast<const char*>(block);
  if (size >= kMarker.size() &&
      std::string_view(bytes, size).find(kMarker) != std::string_view::npos) {
    leaked_copies.fetch_add(1, std::memory_order_relaxed);
  }
}

}  // namespace

#if TABULON_HEAP_SCAN
// The pair replaced together, both on malloc.
void* operator new(std::size_t size) {
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // free() of the block new gave
#endif
void operator delete(void* block) noexcept {
  scan(block);
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  scan(block);
  std::free(block);
}
#endif

namespace tabulon::casework {
namespace {

// The copies of the marker freed while `run` runs.
template <class F>
int freed_copies(F run) {
  leaked_copies = 0;
  watching = true;
  run();
  watching = false;
  return leaked_copies.load();
}

TEST(TaskAssertionWipe, NoCopyOfTheAssertionIsFreedUnwiped) {
  if (!TABULON_HEAP_SCAN) GTEST_SKIP() << "the sanitizer's allocator owns operator delete";
  const std::string assertion(kMarker);
  const std::string accepted =
      R"({"assertion":")" + assertion + R"(","expiresAt":1,"grantExpiresAt":2})";
  const std::string positional = R"([")" + assertion + R"(",1,2])";
  const std::string refused =
      R"({"assertion":")" + assertion + R"(","expiresAt":1,"grantExpiresAt":2,"x":[1,2,3]})";

  // The scan itself sees an unwiped copy.
  EXPECT_GE(freed_copies([&] { std::string copy = accepted + std::string(64, ' '); }), 1);

  for (const std::string* text : {&accepted, &positional}) {
    EXPECT_EQ(freed_copies([&] {
                auto read = read_task_assertion_response(*text);
                ASSERT_TRUE(read);
                ASSERT_EQ(read->assertion.view(), assertion);
                TaskAssertionResponse moved = std::move(*read);  // released with `read`
              }),
              0)
        << *text;
  }
  EXPECT_EQ(freed_copies([&] { EXPECT_FALSE(read_task_assertion_response(refused)); }), 0);
}

}  // namespace
}  // namespace tabulon::casework
