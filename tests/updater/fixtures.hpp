// Signed installer fixtures, made once per test program by make_fixtures.sh
// in a throw-away folder, and a few helpers around files.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/process.hpp"

namespace fixtures {

struct Made {
  std::filesystem::path path;
  bool ok = false;
  Made() {
    path = std::filesystem::temp_directory_path() / ("halvo-fixtures-" + std::to_string(::getpid()));
    std::filesystem::remove_all(path);
    auto run = platform::run_and_wait({"/bin/bash", {HALVO_MAKE_FIXTURES, path.string(), HALVO_MARKER_PROGRAM}});
    ok = run && *run == 0;
  }
  ~Made() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

// Made on first use, removed when the test program ends.
inline const Made& made() {
  static Made once;
  return once;
}
inline const std::filesystem::path& dir() { return made().path; }

inline std::filesystem::path file(const std::string& name) { return dir() / name; }
inline std::filesystem::path keyring() { return file("publisher.gpg"); }

inline std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace fixtures
