#include "signin_testsupport/secret_service.hpp"

#include <gio/gio.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/env.hpp"
#include "platform/process.hpp"

namespace signin_testsupport {
namespace {

platform::SpawnOptions sh(std::string script, std::vector<std::string> args = {}) {
  platform::SpawnOptions o{"/bin/sh", {"-c", std::move(script), "sh"}};
  for (auto& a : args) o.args.push_back(std::move(a));
  o.stdin_stream = platform::Stream::Null;
  return o;
}

bool alive(long pid) {
  if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) != 0) return false;
  // A zombie that nobody reaps has ended all the same.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close_paren = content.rfind(')');
  return !(close_paren != std::string::npos && close_paren + 2 < content.size() && content[close_paren + 2] == 'Z');
}

void end_process(long pid) {
  if (pid <= 0) return;
  ::kill(static_cast<pid_t>(pid), SIGTERM);
  for (int i = 0; i < 100 && alive(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (alive(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
}

std::string first_line(const std::string& text, std::size_t& from) {
  const auto end = text.find('\n', from);
  std::string line = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
  from = end == std::string::npos ? text.size() : end + 1;
  return line;
}

}  // namespace

ThrowAwaySecretService::ThrowAwaySecretService() : files_("halvo-secret-service") {}

platform::Result<std::unique_ptr<ThrowAwaySecretService>> ThrowAwaySecretService::start() {
  std::unique_ptr<ThrowAwaySecretService> service(new ThrowAwaySecretService());
  if (auto launched = service->launch(); !launched) return platform::fail(launched.error());
  return service;
}

platform::Status ThrowAwaySecretService::launch() {
  const auto root = files_.path();
  std::filesystem::create_directories(root / "home");
  std::filesystem::create_directories(root / "run");
  std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
  {
    // A session bus that only knows the daemons started here: no service
    // files, so nothing is activated behind the test's back.
    std::ofstream conf(root / "bus.conf");
    conf << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n  <type>session</type>\n"
         << "  <listen>unix:dir=" << (root / "run").string() << "</listen>\n"
         << "  <auth>EXTERNAL</auth>\n"
            "  <policy context=\"default\">\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "    <allow own=\"*\"/>\n"
            "  </policy>\n</busconfig>\n";
  }
  auto bus = platform::run_and_collect({"dbus-daemon",
                                        {"--config-file=" + (root / "bus.conf").string(), "--fork",
                                         "--print-address=1", "--print-pid=1"},
                                        platform::Stream::Null});
  if (!bus) return platform::fail("dbus-daemon: " + bus.error());
  if (bus->exit_code != 0) return platform::fail("dbus-daemon failed");
  std::size_t at = 0;
  bus_address_ = first_line(bus->stdout_bytes, at);
  bus_pid_ = std::atol(first_line(bus->stdout_bytes, at).c_str());
  if (bus_address_.empty() || bus_pid_ <= 0) return platform::fail("dbus-daemon gave no address");

  // gnome-keyring reads the login password from its standard input: an
  // empty line makes an unlocked login keyring without a password.
  auto keyring = platform::run_and_collect(sh(
      "printf '\\n' | HOME=\"$1\" XDG_RUNTIME_DIR=\"$2\" DBUS_SESSION_BUS_ADDRESS=\"$3\" "
      "exec gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &\n"
      "echo $!",
      {(root / "home").string(), (root / "run").string(), bus_address_}));
  if (!keyring || keyring->exit_code != 0) return platform::fail("gnome-keyring-daemon could not be started");
  keyring_pid_ = std::atol(keyring->stdout_bytes.c_str());

  previous_address_ = platform::read_env_bytes("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_address_.c_str(), 1);

  // Wait until the keyring owns its name on the bus.
  for (int i = 0; i < 200; ++i) {
    auto owned = platform::run_and_collect(
        {"dbus-send",
         {"--session", "--print-reply", "--dest=org.freedesktop.DBus", "/", "org.freedesktop.DBus.NameHasOwner",
          "string:org.freedesktop.secrets"},
         platform::Stream::Null, platform::Stream::Capture, platform::Stream::Null});
    if (owned && owned->stdout_bytes.find("boolean true") != std::string::npos) {
      // GLib ends a process whose session bus goes away; this one outlives
      // its bus when the fixture stops.
      GError* error = nullptr;
      if (GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)) {
        g_dbus_connection_set_exit_on_close(connection, FALSE);
        g_object_unref(connection);
      } else {
        g_clear_error(&error);
      }
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return platform::fail("the Secret Service did not come up on the test bus");
}

void ThrowAwaySecretService::stall() {
  if (keyring_pid_ > 0 && ::kill(static_cast<pid_t>(keyring_pid_), SIGSTOP) == 0) stalled_ = true;
}

void ThrowAwaySecretService::resume() {
  if (stalled_) ::kill(static_cast<pid_t>(keyring_pid_), SIGCONT);
  stalled_ = false;
}

platform::Status ThrowAwaySecretService::lock_collections() const {
  GError* error = nullptr;
  GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (connection == nullptr) {
    std::string text = error->message;
    g_error_free(error);
    return platform::fail(text);
  }
  const auto call = [&](const char* interface, const char* method, GVariant* args,
                        const char* reply_type) -> GVariant* {
    return g_dbus_connection_call_sync(connection, "org.freedesktop.secrets", "/org/freedesktop/secrets", interface,
                                       method, args, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, 10000,
                                       nullptr, &error);
  };
  GVariant* collections = call("org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.freedesktop.Secret.Service", "Collections"), "(v)");
  GVariant* locked = nullptr;
  std::size_t wanted = 0;
  if (collections != nullptr) {
    GVariant* paths = nullptr;
    g_variant_get(collections, "(v)", &paths);
    wanted = g_variant_n_children(paths);
    // Lock takes the array of object paths as it came.
    locked = call("org.freedesktop.Secret.Service", "Lock", g_variant_new("(@ao)", paths), "(aoo)");
    g_variant_unref(paths);
    g_variant_unref(collections);
  }
  g_object_unref(connection);
  if (locked == nullptr) {
    std::string text = error != nullptr ? error->message : "Lock failed";
    g_clear_error(&error);
    return platform::fail(text);
  }
  GVariant* done = nullptr;
  const char* prompt = nullptr;
  g_variant_get(locked, "(@ao&o)", &done, &prompt);
  const bool all = g_variant_n_children(done) == wanted && wanted > 0 && std::string(prompt) == "/";
  g_variant_unref(done);
  g_variant_unref(locked);
  if (!all) return platform::fail("the keyring did not lock every collection at once");
  return {};
}

void ThrowAwaySecretService::stop() {
  resume();
  end_process(keyring_pid_);
  end_process(bus_pid_);
  keyring_pid_ = bus_pid_ = 0;
  if (previous_address_) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", previous_address_->c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
}

ThrowAwaySecretService::~ThrowAwaySecretService() { stop(); }

platform::Status ThrowAwaySecretService::tool_store(const std::string& service, const std::string& account,
                                                    const std::string& secret, const std::string& label,
                                                    const std::vector<std::string>& extra) const {
  std::vector<std::string> args{secret, label, service, account};
  args.insert(args.end(), extra.begin(), extra.end());
  auto r = platform::run_and_wait(sh(
      "secret=$1 label=$2 service=$3 account=$4; shift 4\n"
      "printf '%s' \"$secret\" | secret-tool store --label=\"$label\" service \"$service\" account \"$account\" \"$@\"",
      std::move(args)));
  if (!r) return platform::fail(r.error());
  if (*r != 0) return platform::fail("secret-tool store failed");
  return {};
}

std::optional<std::string> ThrowAwaySecretService::tool_lookup(const std::string& service,
                                                               const std::string& account) const {
  auto r = platform::run_and_collect(
      {"secret-tool", {"lookup", "service", service, "account", account}, platform::Stream::Null});
  if (!r || r->exit_code != 0) return std::nullopt;
  return r->stdout_bytes;
}

std::string ThrowAwaySecretService::tool_search(const std::string& service) const {
  auto r = platform::run_and_collect({"/bin/sh",
                                      {"-c", "secret-tool search --all service \"$1\" 2>&1", "sh", service},
                                      platform::Stream::Null});
  return r ? r->stdout_bytes : std::string();
}

}  // namespace signin_testsupport
