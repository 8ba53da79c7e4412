// The loopback server fixture with the engine's base URL under a non-root path, so that every
// test also checks path joining.
#pragma once

#include <string>

#include "tests/support/cpp/loopback_fixture.h"

namespace tabulon::vorn::testing {

class LoopbackEngineTest : public testkit::LoopbackServerTest {
 protected:
  static std::string base() { return server().base_url() + "/engine/"; }
};

}  // namespace tabulon::vorn::testing
