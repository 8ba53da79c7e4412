// A call's judgement of the answers it receives, which decides whether their connections carry
// another request.
//
// HTTP/1.1 pairs answers with requests by their order alone. An answer a client refused (one it
// could not read as an answer of its request) may be the first of a confused server's answers,
// or the rest of one: whatever follows on that connection would be read as the next request's
// answer. So while a JudgedCall is open on a thread, the connection of each answer that thread
// receives (HttpClient::send) stays with the call instead of going back to its client's pool:
//  - the call's next request to the same client goes out on it (the call went on, so it took
//    that answer);
//  - refuse_last_answer() closes the connection of the last answer the call received;
//  - when the call ends, the connections it still holds go back to their clients' pools.
// Calls nest: a token request made inside an engine call is judged by its own provider's call.
// Without an open call, an answer's connection goes back to the pool at once.
#pragma once

#include <cstddef>

namespace tabulon::http {

class JudgedCall {
 public:
  JudgedCall() noexcept;
  ~JudgedCall();
  JudgedCall(const JudgedCall&) = delete;
  JudgedCall& operator=(const JudgedCall&) = delete;

 private:
  friend struct JudgedCallAccess;
  JudgedCall* outer_;
  std::size_t first_held_;  // where this call's connections start among the thread's held ones
};

// The innermost open call on this thread refused the answer it received last: that answer's
// connection is closed and carries no other request. Nothing happens without an open call, or
// when the call holds no connection (the transfer that carried the answer closed it already).
void refuse_last_answer() noexcept;

}  // namespace tabulon::http
