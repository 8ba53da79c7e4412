#include "platform/library_gate.h"

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace tabulon {
namespace {

using namespace std::chrono_literals;

TEST(LibraryGate, AWaitCountsAsOutsideLibraryWorkAndResumesIt) {
  {
    const LibraryWait waiting;  // outside library work: it changes nothing
    EXPECT_FALSE(leave_library_work());
  }
  EXPECT_FALSE(leave_library_work());

  enter_library_work();
  {
    const LibraryWait waiting;
    EXPECT_FALSE(leave_library_work());
  }
  std::mutex unheld;
  EXPECT_TRUE(lock_as_wait(unheld).owns_lock());
  EXPECT_TRUE(leave_library_work());  // inside again after the wait
  EXPECT_FALSE(leave_library_work());
}

// OpenSSL started with its exit cleanup before the gate's start, as Python's ssl starts it; the
// cleanup, called here as the exit handlers would, waits for the thread inside library work,
// not for the one in a wait, and keeps out the threads that would start work after it began.
// Run in a process of its own, which the cleanup leaves without OpenSSL.
TEST(LibraryGateDeathTest, OpenSslCleanupWaitsForWorkAndKeepsLaterWorkOut) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto cleanup = [] {
    unsigned char byte = 0;
    if (RAND_bytes(&byte, 1) != 1) std::_Exit(10);
    start_openssl();
    std::atomic<int> inside_done{0};
    std::atomic<bool> passed_after_close{false};
    std::atomic<bool> cleanup_started{false};
    std::mutex held;  // by this thread, until the cleanup has ended
    held.lock();
    std::thread inside([&] {
      enter_library_work();
      inside_done = 1;
      std::this_thread::sleep_for(300ms);
      inside_done = 2;
      leave_library_work();
    });
    std::thread waiting([&] {
      enter_library_work();
      const auto lock = lock_as_wait(held);
      passed_after_close = true;
    });
    std::thread late([&] {
      while (!cleanup_started) std::this_thread::sleep_for(1ms);
      std::this_thread::sleep_for(150ms);
      enter_library_work();
      passed_after_close = true;
    });
    while (inside_done != 1) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);  // the waiting thread waits for the lock by now
    cleanup_started = true;
    const auto start = std::chrono::steady_clock::now();
    OPENSSL_cleanup();
    const auto took = std::chrono::steady_clock::now() - start;
    if (inside_done != 2) std::_Exit(11);  // it did not wait for the thread inside
    if (took >= 900ms) std::_Exit(12);      // it waited for the thread in a wait
    held.unlock();
    std::this_thread::sleep_for(200ms);
    std::_Exit(passed_after_close ? 13 : 0);
  };
  EXPECT_EXIT(cleanup(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tabulon
