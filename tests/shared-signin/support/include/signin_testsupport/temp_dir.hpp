// A fresh directory under the temporary directory, removed with everything
// in it when dropped.
#pragma once

#include <filesystem>
#include <string_view>

namespace signin_testsupport {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "halvo-test");
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace signin_testsupport
