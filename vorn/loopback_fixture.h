// One loopback test server per test suite, cleared before each test, with the engine's base
// URL under a non-root path so that every test also checks path joining.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/cpp/test_server.h"

namespace tabulon::vorn::testing {

class LoopbackEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = testkit::TestServer::start().release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { server_->clear(); }

  static testkit::TestServer& server() { return *server_; }
  static std::string base() { return server_->base_url() + "/engine/"; }

 private:
  static inline testkit::TestServer* server_ = nullptr;
};

}  // namespace tabulon::vorn::testing
