#include "signin_testsupport/stderr_capture.hpp"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace signin_testsupport {

StderrCapture::StderrCapture() {
  std::fflush(stderr);
  saved_ = ::dup(STDERR_FILENO);
  if (saved_ < 0 || std::freopen((dir_.path() / "stderr").c_str(), "w", stderr) == nullptr) {
    throw std::runtime_error("cannot capture standard error");
  }
}

StderrCapture::~StderrCapture() { (void)finish(); }

std::string StderrCapture::finish() {
  if (saved_ < 0) return text_;
  std::fflush(stderr);
  ::dup2(saved_, STDERR_FILENO);
  ::close(saved_);
  saved_ = -1;
  std::ifstream in(dir_.path() / "stderr", std::ios::binary);
  text_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return text_;
}

}  // namespace signin_testsupport
