#include "platform/env.hpp"

#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/text.hpp"

namespace platform {

EnvValue read_env(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr) return {};
  std::string_view value(raw);
  if (!is_valid_utf8(value)) return {EnvValue::Kind::NotUnicode, {}};
  return {EnvValue::Kind::Set, std::string(value)};
}

std::optional<std::string> read_env_bytes(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr) return std::nullopt;
  return std::string(raw);
}

bool set_env_if_unset(const char* name, const char* value) {
  if (std::getenv(name) != nullptr) return false;
  return ::setenv(name, value, /*overwrite=*/0) == 0;
}

std::filesystem::path temp_dir() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp != nullptr && tmp[0] == '/') return tmp;
  return "/tmp";
}

Result<std::filesystem::path> current_exe() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ec.message());
  return path;
}

std::string os_error_text(int errnum) {
  return std::system_category().message(errnum);
}

}  // namespace platform
