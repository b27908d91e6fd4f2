// An X server of the test's own (Xvfb on a free display number), with a
// window manager when asked, both stopped when the object goes.
#pragma once

#include <sys/types.h>

#include <string>

namespace shell_test {

class VirtualDisplay {
 public:
  explicit VirtualDisplay(bool with_window_manager);
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // ":N"; also put into DISPLAY by the constructor.
  [[nodiscard]] const std::string& name() const { return name_; }

 private:
  pid_t server_ = -1;
  pid_t window_manager_ = -1;
  std::string name_;
};

}  // namespace shell_test
