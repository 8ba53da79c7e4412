// One loopback test server per test suite, cleared before each test.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/cpp/test_server.h"

namespace tabulon::testkit {

class LoopbackServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = TestServer::start().release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { server_->clear(); }

  static TestServer& server() { return *server_; }

 private:
  static inline TestServer* server_ = nullptr;
};

}  // namespace tabulon::testkit
