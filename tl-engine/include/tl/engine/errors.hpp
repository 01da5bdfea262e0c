#pragma once
// Errors of the engine's own operations; what() is the text the caller sees.

#include <stdexcept>

namespace tl::engine {

class EngineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tl::engine
