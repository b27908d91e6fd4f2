// The page's sign-in commands: whether a shared sign-in is stored, handing
// over a sign-in the page made itself (as its access token or as a one-time
// ticket), and ending the shared sign-in everywhere, optionally in this
// program's webview as well.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "own_page.hpp"
#include "shared_signin/context.hpp"
#include "shared_signin/signout.hpp"

// What the blocking bodies give: a truth value, or the error whose word the
// page receives.
using SigninTaskResult = std::expected<bool, shared_signin::SigninError>;
// What the sign-out step of the forget commands gives: a truth value, or a
// word ("worker" or a sign-in error's word).
using SigninWordResult = std::expected<bool, std::string>;

// The commands. Every one but halvo_signin_state is a task body: it runs on
// a worker of the application's runtime and puts its lock, store and network
// work on the runtime's blocking pool. The program passes no services: the
// real store and service are used.
[[nodiscard]] desk::Result<desk::Json> halvo_signin_state(
    const CallingPage& page,
    const shared_signin::SigninServices& services = shared_signin::default_signin_services());
[[nodiscard]] desk::Result<desk::Json> halvo_signin_mint(
    const desk::App& app, const CallingPage& page, const std::string& access,
    const shared_signin::SigninServices& services = shared_signin::default_signin_services());
[[nodiscard]] desk::Result<desk::Json> halvo_signin_share(
    const desk::App& app, const CallingPage& page, const std::string& ticket,
    const shared_signin::SigninServices& services = shared_signin::default_signin_services());
[[nodiscard]] desk::Result<desk::Json> halvo_signin_forget(
    const desk::App& app,
    const shared_signin::SigninServices& services = shared_signin::default_signin_services());
[[nodiscard]] desk::Result<desk::Json> halvo_signin_forget_here(
    const desk::App& app, const CallingPage& page,
    const shared_signin::SigninServices& services = shared_signin::default_signin_services());

// The sign-out step that both forget commands share: false without any work
// when the shared sign-in is off; "worker" when the body did not finish.
[[nodiscard]] SigninWordResult forget_shared_signin(
    const desk::App& app,
    const shared_signin::SigninServices& services = shared_signin::default_signin_services());

// The blocking bodies, each with the sign-in directory its command computed.
// Each writes one log line and gives true on success.
// The page's access token, exactly as given, buys a ticket that is traded
// for a session whose refresh token becomes the shared record.
[[nodiscard]] SigninTaskResult signin_mint_task(
    const std::filesystem::path& dir, std::string_view access,
    const shared_signin::SigninServices& services = shared_signin::default_signin_services());
// The page's ticket, exactly as given, is traded for such a session.
[[nodiscard]] SigninTaskResult signin_adopt_task(
    const std::filesystem::path& dir, std::string_view ticket,
    const shared_signin::SigninServices& services = shared_signin::default_signin_services());
// Signs out everywhere; true when a record was removed.
[[nodiscard]] SigninTaskResult signin_forget_task(
    const std::filesystem::path& dir,
    const shared_signin::SigninServices& services = shared_signin::default_signin_services());
