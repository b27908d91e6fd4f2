// What this process writes to standard error while the capture lives.
#pragma once

#include <string>

#include "signin_testsupport/temp_dir.hpp"

namespace signin_testsupport {

class StderrCapture {
 public:
  StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  ~StderrCapture();

  // Ends the capture (once) and gives what was written.
  std::string finish();

 private:
  TempDir dir_{"halvo-stderr"};
  int saved_ = -1;
  std::string text_;
};

}  // namespace signin_testsupport
