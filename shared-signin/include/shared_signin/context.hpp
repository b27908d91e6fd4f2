// The sign-in context that each operation assembles for itself, and the seam
// through which tests choose the HTTP client and the credential store.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "shared_signin/lock.hpp"
#include "shared_signin/net.hpp"
#include "shared_signin/record.hpp"
#include "shared_signin/store.hpp"

namespace shared_signin {

// What an operation's context is built from. default_signin_services() is
// the program's configuration: the built-in service with the system's trust
// and the fixed time-outs, and the Secret Service.
struct SigninServices {
  HttpClientOptions http;
  std::shared_ptr<VaultStore> store;
};

[[nodiscard]] SigninServices default_signin_services();

struct SigninContext {
  VaultId vault;
  std::filesystem::path dir;
  std::chrono::milliseconds lock_wait{LOCK_WAIT};
  SigninHttpClient client;
  std::shared_ptr<VaultStore> store;  // the credential store that holds `vault`
};

// vault from shared_vault, dir from signin_dir, lock_wait 3 s, the client
// and the store from the services. Never shared between operations.
[[nodiscard]] SigninContext make_signin_context(const SigninServices& services = default_signin_services());

}  // namespace shared_signin
