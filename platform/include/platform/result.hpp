// The one result type of every fallible step: a value or a display text.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace platform {

template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

// `return fail("text");` from any function returning Result<T> or Status.
inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace platform

// Evaluates a Result; on failure returns its error from the enclosing function.
#define PLATFORM_TRY_STATUS(expr)                                   \
  do {                                                              \
    auto&& platform_try_result_ = (expr);                           \
    if (!platform_try_result_)                                      \
      return ::platform::fail(std::move(platform_try_result_).error()); \
  } while (false)
