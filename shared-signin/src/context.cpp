#include "shared_signin/context.hpp"

namespace shared_signin {

SigninServices default_signin_services() { return {HttpClientOptions{}, secret_service_vault()}; }

SigninContext make_signin_context(const SigninServices& services) {
  VaultId vault = shared_vault();
  std::filesystem::path dir = signin_dir();
  return SigninContext{std::move(vault), std::move(dir), LOCK_WAIT, SigninHttpClient(services.http),
                       services.store ? services.store : secret_service_vault()};
}

}  // namespace shared_signin
