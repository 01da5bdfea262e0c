/*
 * Keeps either a T or an error string in one variant, made only by ok or err; test it as a bool
 * first, since value() or error() on the other side throws std::bad_variant_access.
 */
#pragma once
// A value or a user-facing error message.

#include <string>
#include <utility>
#include <variant>

namespace tl::media {

template <class T>
class Result {
 public:
  static Result ok(T value) { return Result(std::in_place_index<0>, std::move(value)); }
  static Result err(std::string message) {
    return Result(std::in_place_index<1>, std::move(message));
  }

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T* operator->() { return &value(); }
  const std::string& error() const { return std::get<1>(v_); }

 private:
  // The index tag picks the slot, so a Result<std::string> still keeps ok and err apart.
  template <size_t I, class U>
  Result(std::in_place_index_t<I> i, U&& u) : v_(i, std::forward<U>(u)) {}
  std::variant<T, std::string> v_;
};

}  // namespace tl::media
