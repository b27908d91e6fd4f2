// The real-window tests start themselves twice: the outer run owns the X
// server and the window manager, the inner run (the tests proper) lives in
// private mount and network namespaces where the test CA is trusted and the
// https sites have 127.0.0.1:443 and 127.0.0.2:443 to themselves.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <string_view>

#include "child_modes.hpp"
#include "support.hpp"

namespace {

// A failing check saves what the screen showed at that moment, once a test.
class Screenshots : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo& info) override {
    taken_ = false;
    name_ = std::string(info.test_suite_name()) + "." + info.name();
  }
  // Called with the test framework's lock held: nothing here may ask it
  // for anything.
  void OnTestPartResult(const testing::TestPartResult& result) override {
    if (!result.failed() || taken_) return;
    taken_ = true;
    if (auto path = e2e::screenshot(name_))
      std::fprintf(stderr, "screenshot of the failure: %s\n", path->c_str());
    else
      std::fprintf(stderr, "no screenshot of the failure could be taken\n");
  }
  bool taken_ = false;
  std::string name_;
};

bool listing(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]).starts_with("--gtest_list_tests")) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (listing(argc, argv)) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
  }
  if (!e2e::inside_sandbox()) {
    e2e::TempDir scratch("desk-e2e");
    auto display = e2e::Display::start(scratch.path());
    if (!display) {
      std::fprintf(stderr, "e2e: %s\n", display.error().c_str());
      return 1;
    }
    return e2e::run_in_sandbox(argc, argv, (*display)->name(), scratch.path() / "home");
  }
  if (auto code = e2e::run_child_mode(argc, argv)) return *code;

  testing::InitGoogleTest(&argc, argv);
  e2e::TempDir scratch("desk-e2e-tls");
  auto files = e2e::prepare_sandbox(scratch.path());
  if (!files) {
    std::fprintf(stderr, "e2e: %s\n", files.error().c_str());
    return 1;
  }
  auto trusted = e2e::Site::start("127.0.0.1", *files, false);
  auto rogue = e2e::Site::start("127.0.0.2", *files, true);
  if (!trusted || !rogue) {
    std::fprintf(stderr, "e2e: %s\n", (!trusted ? trusted.error() : rogue.error()).c_str());
    return 1;
  }
  e2e::set_sites(trusted->get(), rogue->get());

  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "e2e: no display\n");
    return 1;
  }
  for (int i = 0; i < 500 && !e2e::window_manager_running(); ++i) g_usleep(20000);
  if (!e2e::window_manager_running()) {
    std::fprintf(stderr, "e2e: the window manager did not come up\n");
    return 1;
  }
  testing::UnitTest::GetInstance()->listeners().Append(new Screenshots);
  const int result = RUN_ALL_TESTS();
  // The webview's processes end with the applications that started them.
  if (!e2e::children_gone(std::chrono::seconds(30))) std::fprintf(stderr, "e2e: child processes are left over\n");
  return result;
}
