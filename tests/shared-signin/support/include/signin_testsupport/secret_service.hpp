// A throw-away Secret Service for a test process: a private D-Bus session
// bus (no activation of anything) with gnome-keyring's secrets component on
// a fresh HOME, unlocked with an empty password. Starting it points this
// process's DBUS_SESSION_BUS_ADDRESS at the bus; dropping it stops both
// daemons and removes their files.
//
// Use at most one per process: libsecret keeps its connection to the first
// bus it was used with.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"
#include "signin_testsupport/temp_dir.hpp"

namespace signin_testsupport {

class ThrowAwaySecretService {
 public:
  [[nodiscard]] static platform::Result<std::unique_ptr<ThrowAwaySecretService>> start();
  ThrowAwaySecretService(const ThrowAwaySecretService&) = delete;
  ThrowAwaySecretService& operator=(const ThrowAwaySecretService&) = delete;
  ~ThrowAwaySecretService();

  [[nodiscard]] const std::string& bus_address() const { return bus_address_; }
  [[nodiscard]] std::filesystem::path home() const { return files_.path() / "home"; }

  // secret-tool against this service.
  // `extra` adds attributes, as programs that use a schema do.
  [[nodiscard]] platform::Status tool_store(const std::string& service, const std::string& account,
                                            const std::string& secret, const std::string& label = "test",
                                            const std::vector<std::string>& extra = {}) const;
  // The secret, or none when secret-tool finds nothing.
  [[nodiscard]] std::optional<std::string> tool_lookup(const std::string& service,
                                                       const std::string& account) const;
  // `secret-tool search --all service S`: one block per item.
  [[nodiscard]] std::string tool_search(const std::string& service) const;

  // Locks every collection through the service's Lock method, as a user's
  // screen lock or `Lock keyring` does. Nothing here unlocks it again (that
  // takes a prompt): a test that locks ends with the locked keyring.
  [[nodiscard]] platform::Status lock_collections() const;

  // Stops the keyring daemon with SIGSTOP, so that it keeps its name on the
  // bus and answers nothing, and lets it go on again.
  void stall();
  void resume();

 private:
  ThrowAwaySecretService();
  [[nodiscard]] platform::Status launch();
  void stop();

  TempDir files_;
  std::string bus_address_;
  long bus_pid_ = 0;
  long keyring_pid_ = 0;
  bool stalled_ = false;
  std::optional<std::string> previous_address_;
};

}  // namespace signin_testsupport
