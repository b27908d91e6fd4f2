// The whole road of an update in a real window: the page streams a 64 MiB
// installer through invoke in 1 MiB base64 pieces to halvo_update_chunk,
// against bare transfers of the same pieces to a command that only answers.
// Runs on the real-window harness (an X server and a sandbox of its own);
// prints its figures.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "commands.hpp"
#include "harness.hpp"
#include "support.hpp"
#include "updater.hpp"

namespace e2e {
namespace {

// The page's part: one piece of random bytes as base64, sent again and again.
constexpr const char* ROAD = R"(
  const total = 64 * 1048576, pieceBytes = 786432;
  const bytes = new Uint8Array(pieceBytes);
  for (let i = 0; i < pieceBytes; i += 65536) crypto.getRandomValues(bytes.subarray(i, i + 65536));
  let binary = '';
  for (let i = 0; i < pieceBytes; i += 8192) binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
  const piece = btoa(binary);
  const pieces = Math.ceil(total / pieceBytes);
  const last = btoa(binary.slice(0, total - (pieces - 1) * pieceBytes));
  const run = async (command) => {
    const start = performance.now();
    for (let i = 0; i < pieces; ++i) await __DESK__.invoke(command, {data: i + 1 < pieces ? piece : last});
    return performance.now() - start;
  };
  const best = async (command, before) => {
    let ms = Infinity;
    for (let round = 0; round < 3; ++round) {
      if (before) await before();
      ms = Math.min(ms, await run(command));
    }
    return ms;
  };
  const road = await best('halvo_update_chunk',
                          () => __DESK__.invoke('halvo_update_begin', {filename: 'bench.deb', total}));
  const bare = await best('bench_bare');
  return {road, bare, pieces, bytes: total, text: piece.length * (pieces - 1) + last.length};
)";

TEST(UpdateRoad, StreamedThroughInvoke) {
  const std::filesystem::path tmp = std::filesystem::temp_directory_path() / "halvo-road-bench";
  std::filesystem::create_directories(tmp);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  // The shell's own commands, and one that takes a piece and answers at once.
  desk::CommandHandler handler = [](desk::InvokeCall& call) {
    if (call.command != "bench_bare") return dispatch_command(call);
    call.resolver.resolve(Json(call.payload.value("data", std::string()).size()));
    return true;
  };
  Json figures;
  const int code = run_app(
      context(assets({{"/index.html", "<!doctype html><title>road</title>"}}),
              access({"halvo_update_begin", "halvo_update_chunk", "bench_bare"})),
      handler,
      [](desk::App& app) -> desk::Status {
        app.manage(std::make_shared<UpdateSlot>());
        auto main = app.build_window(window_config("main", desk::AppPage{"index.html"}));
        if (!main) return desk::fail(main.error());
        return {};
      },
      [&](desk::App app) {
        ASSERT_TRUE(loaded(app, "main", "desk://"));
        figures = in_page(app, "main", ROAD, 600s);
      });
  ASSERT_EQ(code, 0);
  ASSERT_TRUE(figures.contains("road")) << figures.dump();
  const double bytes = figures["bytes"].get<double>();
  const double text = figures["text"].get<double>();
  const double road = figures["road"].get<double>() / 1000.0;
  const double bare = figures["bare"].get<double>() / 1000.0;
  std::printf("%d pieces, %.0f bytes of installer, %.0f characters of base64, best of 3 rounds\n",
              figures["pieces"].get<int>(), bytes, text);
  std::printf("through halvo_update_chunk  %7.1f MB/s of base64  (%.1f MB/s of installer)\n", text / 1e6 / road,
              bytes / 1e6 / road);
  std::printf("bare transfers              %7.1f MB/s of base64\n", text / 1e6 / bare);
  std::printf("ratio                       %7.2f\n", bare / road);
  std::filesystem::remove_all(tmp);
}

}  // namespace
}  // namespace e2e
