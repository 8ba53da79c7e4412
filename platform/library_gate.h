// The gate that keeps the modules' threads out of libcurl and OpenSSL once OpenSSL's exit
// cleanup has begun.
//
// After the interpreter is finalized the process runs its C exit handlers, and OpenSSL's (an
// atexit handler, registered by whatever part of the process started OpenSSL first) frees
// OpenSSL's global state. A daemon thread still in a call may then be in a stretch without the
// interpreter lock, inside libcurl or OpenSSL: a signing or a TLS handshake it starts after
// that uses freed locks and crashes the process. Two things keep that from happening:
//
// 1. start_openssl() starts OpenSSL without that cleanup, before the module makes any other
//    OpenSSL or libcurl call. Where the module is the first part of the process to start it,
//    the cleanup never runs; its memory goes back with the process.
// 2. Where another part started it first (Python's ssl or hashlib, imported before the module),
//    the cleanup first runs the handler that start_openssl() registered, before it frees
//    anything. The handler closes the gate: from then on a thread that would start library work
//    parks for good instead, as a thread that the interpreter ends does. It then waits, about a
//    second at most, for the threads already inside to leave.
//
// A thread is inside library work from enter_library_work() to leave_library_work(): the
// stretches of a call without the interpreter lock. A wait in such a stretch (the lane's poll,
// the retry loop's sleep, a lock held by another thread across its own exchange) is a
// LibraryWait: the thread counts as outside while it waits and passes the gate again as the wait
// ends, so the handler never waits for a thread that is only waiting. Each thread keeps its own
// mark, which only the handler reads: passing the gate writes to no place that another thread
// writes.
#pragma once

#include <mutex>

namespace tabulon {

// Starts OpenSSL without its exit cleanup and registers the handler that closes the gate when a
// cleanup registered by another part of the process begins. Once per process and module copy;
// later calls do nothing.
void start_openssl() noexcept;

// Marks the calling thread as inside library work; once the gate is closed it parks for good
// instead, and never returns.
void enter_library_work() noexcept;

// Clears the calling thread's mark; whether it was inside library work.
bool leave_library_work() noexcept;

// Parks the calling thread for good. It takes no lock and touches nothing from then on; the
// process ends without it.
[[noreturn]] void park_for_good() noexcept;

// A wait inside library work: the thread counts as outside it for the wait's length, and passes
// the gate again as the wait ends (parking there once the gate has closed). Outside library
// work it changes nothing.
class LibraryWait {
 public:
  LibraryWait() noexcept : was_inside_(leave_library_work()) {}
  ~LibraryWait() {
    if (was_inside_) enter_library_work();
  }
  LibraryWait(const LibraryWait&) = delete;
  LibraryWait& operator=(const LibraryWait&) = delete;

 private:
  bool was_inside_;
};

// Takes `mutex`, waiting for it as a LibraryWait when another thread holds it.
template <class Mutex>
std::unique_lock<Mutex> lock_as_wait(Mutex& mutex) {
  std::unique_lock lock(mutex, std::try_to_lock);
  if (!lock.owns_lock()) {
    const LibraryWait waiting;
    lock.lock();
  }
  return lock;
}

}  // namespace tabulon
