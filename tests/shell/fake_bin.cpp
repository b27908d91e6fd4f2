#include "fake_bin.hpp"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace shell_test {

FakeBin::FakeBin() {
  std::string templ = (std::filesystem::temp_directory_path() / "halvo-fake-bin-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = templ;
  if (const char* path = ::getenv("PATH")) {
    had_path_ = true;
    saved_path_ = path;
  }
}

FakeBin::~FakeBin() {
  if (had_path_) {
    ::setenv("PATH", saved_path_.c_str(), 1);
  } else {
    ::unsetenv("PATH");
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void FakeBin::add(const std::string& name, const std::string& body) {
  const auto script = dir_ / name;
  const auto log = dir_ / (name + ".runs");
  {
    std::ofstream out(script, std::ios::trunc);
    // Every argument ends with a NUL byte, every run with a 0x01 byte; only
    // shell builtins, so that PATH may hold this folder alone.
    out << "#!/bin/sh\n"
        << "for a in \"$@\"; do printf '%s\\0' \"$a\"; done >> '" << log.string() << "'\n"
        << "printf '\\001' >> '" << log.string() << "'\n"
        << body << "\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
}

void FakeBin::remove(const std::string& name) { std::filesystem::remove(dir_ / name); }

void FakeBin::use_as_path() const { ::setenv("PATH", dir_.c_str(), 1); }

std::vector<std::vector<std::string>> FakeBin::runs(const std::string& name) const {
  std::ifstream in(dir_ / (name + ".runs"), std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string bytes = buffer.str();
  std::vector<std::vector<std::string>> result;
  std::vector<std::string> current;
  std::string arg;
  for (char c : bytes) {
    if (c == '\1') {
      result.push_back(std::move(current));
      current.clear();
    } else if (c == '\0') {
      current.push_back(std::move(arg));
      arg.clear();
    } else {
      arg += c;
    }
  }
  return result;
}

std::vector<std::vector<std::string>> FakeBin::wait_for_runs(const std::string& name, std::size_t count,
                                                             std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto found = runs(name);
  while (found.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    found = runs(name);
  }
  return found;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = ::getenv(name)) {
    had_ = true;
    saved_ = old;
  }
  if (value) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (had_) {
    ::setenv(name_.c_str(), saved_.c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace shell_test
