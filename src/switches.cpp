#include "switches.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "shared_signin/signout.hpp"

namespace {

bool has_item(std::span<const std::string_view> args, std::string_view item) {
  return std::find(args.begin(), args.end(), item) != args.end();
}

void write_all(std::FILE* stream, const std::string& text) {
  if (text.empty()) return;
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

std::optional<SwitchAnswer> answer_signin_switches(std::span<const std::string_view> args,
                                                   const shared_signin::SigninServices& services) {
  // 1.-3. Whole items, byte for byte, anywhere.
  const bool signout = has_item(args, SIGNOUT_SWITCH);
  const bool state = has_item(args, SIGNIN_STATE_SWITCH);
  if (!signout && !state) return std::nullopt;

  // 4. One context for the run; the switch of HALVO_SHARED_SIGNIN is not asked.
  shared_signin::SigninContext context = shared_signin::make_signin_context(services);

  // 5. The state, also when the sign-out stands too; a store error reads as
  // signed out.
  if (state) {
    auto record = shared_signin::read_shared_record(context);
    const bool signed_in = record && record->has_value();
    return SwitchAnswer{0, std::string("shared sign-in: ") + (signed_in ? "signed in" : "signed out") + "\n", {}};
  }

  // 6. The sign-out.
  auto done = shared_signin::sign_out_everywhere(context);
  if (!done) {
    return SwitchAnswer{2, {}, "shared sign-in: sign-out failed (" + std::string(done.error().word()) + ")\n"};
  }
  return SwitchAnswer{
      0, std::string("shared sign-in: signed out (") + (done->had_record ? "record removed" : "no record") + ")\n", {}};
}

void run_signin_switches(std::span<const std::string_view> args) {
  std::optional<SwitchAnswer> answer = answer_signin_switches(args, shared_signin::default_signin_services());
  if (!answer) return;
  write_all(stdout, answer->out);
  write_all(stderr, answer->err);
  // The lines are out and the context is gone; nothing else of the program
  // exists yet, so the process ends here at once.
  std::_Exit(answer->exit_code);
}

void run_signin_switches(const std::vector<std::string>& args) {
  const std::vector<std::string_view> views(args.begin(), args.end());
  run_signin_switches(std::span<const std::string_view>(views));
}
