#include "platform/library_gate.h"

#include <openssl/crypto.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>
#include <utility>

namespace tabulon {

namespace {

// The longest the handler waits for threads inside library work, and how often it looks.
constexpr std::chrono::milliseconds kLongestWaitForThreads{1000};
constexpr std::chrono::milliseconds kLookEvery{1};

// One thread's mark. Marks are never freed: a thread that ends gives its mark back for a later
// thread, so the handler reads every mark without a lock, and the number of marks is the most
// threads that ever passed the gate at once.
struct alignas(64) ThreadMark {
  std::atomic<bool> inside{false};
  std::atomic<bool> taken{true};
  ThreadMark* next = nullptr;
};

// All of the gate's state is trivially destructible: the exit handlers that destroy the module's
// statics may run before OpenSSL's cleanup, and leave these in place for its handler.
constinit std::atomic<ThreadMark*> all_marks{nullptr};
constinit std::atomic<bool> gate_closed{false};
constinit thread_local ThreadMark* own_mark = nullptr;

ThreadMark* claim_mark() noexcept {
  for (ThreadMark* mark = all_marks.load(std::memory_order_acquire); mark != nullptr;
       mark = mark->next) {
    bool taken = false;
    if (mark->taken.compare_exchange_strong(taken, true, std::memory_order_acquire,
                                            std::memory_order_relaxed)) {
      return mark;
    }
  }
  auto* mark = new (std::nothrow) ThreadMark;
  if (mark == nullptr) return nullptr;  // the thread passes the gate unmarked
  mark->next = all_marks.load(std::memory_order_relaxed);
  while (!all_marks.compare_exchange_weak(mark->next, mark, std::memory_order_release,
                                          std::memory_order_relaxed)) {
  }
  return mark;
}

// Gives the thread's mark back as the thread ends. It is armed (touched, which has the thread
// run its destructor as it ends) once the thread has a mark; the mark itself is reached through
// the plain pointer above, which costs no check of the thread-local's state on every pass.
struct MarkReturn {
  void arm() const noexcept {}
  ~MarkReturn() {
    ThreadMark* mark = std::exchange(own_mark, nullptr);
    if (mark == nullptr) return;
    mark->inside.store(false, std::memory_order_release);
    mark->taken.store(false, std::memory_order_release);
  }
};
thread_local MarkReturn mark_return;

ThreadMark* thread_mark() noexcept {
  if (own_mark == nullptr) {
    own_mark = claim_mark();
    if (own_mark != nullptr) mark_return.arm();
  }
  return own_mark;
}

bool another_thread_inside() noexcept {
  for (ThreadMark* mark = all_marks.load(std::memory_order_acquire); mark != nullptr;
       mark = mark->next) {
    if (mark != own_mark && mark->inside.load(std::memory_order_seq_cst)) return true;
  }
  return false;
}

// Run by OpenSSL's cleanup before it frees anything. The gate's mark and its closing are read
// and written in one total order (seq_cst), so a thread passing the gate either sees it closed
// or is seen inside here.
void close_gate() noexcept {
  gate_closed.store(true, std::memory_order_seq_cst);
  const auto deadline = std::chrono::steady_clock::now() + kLongestWaitForThreads;
  while (another_thread_inside() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kLookEvery);
  }
}

}  // namespace

void start_openssl() noexcept {
  // OpenSSL decides on its exit cleanup at its first start: a start made earlier elsewhere keeps
  // it, and the handler is then what keeps the module's threads safe. Either call fails only
  // when memory runs out: OpenSSL then starts where libcurl starts it, or the gate is left
  // without its handler.
  static const bool started = [] {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    OPENSSL_atexit(&close_gate);
    return true;
  }();
  (void)started;
}

void enter_library_work() noexcept {
  ThreadMark* mark = thread_mark();
  if (mark != nullptr) mark->inside.store(true, std::memory_order_seq_cst);
  if (!gate_closed.load(std::memory_order_seq_cst)) return;
  if (mark != nullptr) mark->inside.store(false, std::memory_order_release);
  park_for_good();
}

bool leave_library_work() noexcept {
  ThreadMark* mark = own_mark;
  if (mark == nullptr || !mark->inside.load(std::memory_order_relaxed)) return false;
  mark->inside.store(false, std::memory_order_release);
  return true;
}

void park_for_good() noexcept {
  for (;;) pause();
}

}  // namespace tabulon
