// The four record lifecycle steps, in their fixed order. The contract's lifecycle routes and
// the record's offered actions both name them.
#pragma once

#include <cstdint>

namespace tabulon::vorn {

enum class LifecycleOperation : std::uint8_t {
  SubmitRequest,
  ReviseRequest,
  CancelRequest,
  ApplyRequest,
};

}  // namespace tabulon::vorn
