/*
 * Formats an "invalid state for call to" message from the function name and reason, then throws
 * SignalError.
 */
#include "tl/signal/error.hpp"

namespace tl::signal {

void throw_invalid_state(std::string_view function, std::string_view text) {
  std::string message = "invalid state for call to ";
  message += function;
  message += " to succeed: ";
  message += text;
  throw SignalError(message);
}

}  // namespace tl::signal
