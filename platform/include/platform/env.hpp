// The process environment and a few places of the file system.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/result.hpp"

namespace platform {

struct EnvValue {
  enum class Kind { Unset, NotUnicode, Set };
  Kind kind = Kind::Unset;
  std::string value;  // valid UTF-8 when kind is Set; may be empty

  [[nodiscard]] bool is_set() const { return kind == Kind::Set; }
  [[nodiscard]] bool is_set_nonempty() const { return kind == Kind::Set && !value.empty(); }
};

[[nodiscard]] EnvValue read_env(const char* name);

// The raw bytes of a variable, Unicode or not (for values that are paths);
// none when it is unset.
[[nodiscard]] std::optional<std::string> read_env_bytes(const char* name);

// Sets the variable only when the environment does not hold it at all; a
// present variable keeps its value, even an empty one. True when it was set.
bool set_env_if_unset(const char* name, const char* value);

// TMPDIR when set to an absolute path, else /tmp.
[[nodiscard]] std::filesystem::path temp_dir();

// The path of the running executable.
[[nodiscard]] Result<std::filesystem::path> current_exe();

// strerror for an errno value, thread-safe.
[[nodiscard]] std::string os_error_text(int errnum);

}  // namespace platform
