// Fake programs on a PATH of their own, each recording every command line it
// was started with.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace shell_test {

class FakeBin {
 public:
  FakeBin();
  ~FakeBin();
  FakeBin(const FakeBin&) = delete;
  FakeBin& operator=(const FakeBin&) = delete;

  // A shell script `name` that records its arguments, then runs `body`.
  void add(const std::string& name, const std::string& body = "exit 0");
  void remove(const std::string& name);
  // PATH holds this folder alone from now on (until destruction).
  void use_as_path() const;

  // The argument lists of every run of `name`, in order.
  [[nodiscard]] std::vector<std::vector<std::string>> runs(const std::string& name) const;
  // Waits until `name` has run at least `count` times; its runs then.
  [[nodiscard]] std::vector<std::vector<std::string>> wait_for_runs(
      const std::string& name, std::size_t count,
      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::string saved_path_;
  bool had_path_ = false;
};

// Sets or unsets an environment variable for a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);  // nullptr: unset
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string saved_;
  bool had_ = false;
};

}  // namespace shell_test
