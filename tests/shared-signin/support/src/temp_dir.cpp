#include "signin_testsupport/temp_dir.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/env.hpp"

namespace signin_testsupport {

TempDir::TempDir(std::string_view prefix) {
  std::string pattern = (platform::temp_dir() / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Let a test's read-only folders go too.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
  std::filesystem::remove_all(path_, ec);
}

}  // namespace signin_testsupport
