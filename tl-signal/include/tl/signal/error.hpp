#pragma once
// Errors of the protocol library. what() is the text callers see.

#include <stdexcept>
#include <string>
#include <string_view>

namespace tl::signal {

class SignalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The failure of a storage callback: "invalid state for call to <function> to succeed: <text>".
// The engine's stores report every key-value failure this way, with `function` = "store".
[[noreturn]] void throw_invalid_state(std::string_view function, std::string_view text);

}  // namespace tl::signal
