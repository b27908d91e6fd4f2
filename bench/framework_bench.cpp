// The framework against bare WebKitGTK, in one run on one machine:
//   1. 10,000 sequential calls of a trivial command through the whole bridge
//      (key, access check, handler, resolver) against as many bare script
//      message round trips: p50 and p99 of each, and the ratio;
//   2. 200 calls each carrying a 1 MiB text: MB/s of each, and the ratio;
//   3. process start to the first page's load finished, and the summed RSS
//      of the process tree (UI, web and network processes), for a framework
//      window against a bare WebKitGTK window.
// Run it under an X server: xvfb-run -a -s "-screen 0 1600x1200x24" framework_bench
#include <brotli/encode.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "framework/application.hpp"
#include "framework/core.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using desk::Json;

constexpr int ROUND_TRIPS = 10000;
constexpr int WARM_UP = 500;
constexpr int PAYLOADS = 200;
constexpr std::size_t PAYLOAD_BYTES = 1 << 20;
constexpr int START_RUNS = 20;
// The first page of an application has a script of its own; without one,
// the global-API script alone would be what makes the web process start its
// script engine (some 7 MiB of the difference in RSS).
constexpr const char* PAGE =
    "<!doctype html><meta charset=utf-8><title>bench</title><p id=p>bench page</p>"
    "<script>document.getElementById('p').textContent = 'ready';</script>";

// ---- measuring --------------------------------------------------------------

// Arrival times of the calls: with one call at a time, the gap between two
// arrivals is one whole round trip.
std::vector<Clock::time_point> arrivals;

struct Spread {
  double p50_ms = 0, p99_ms = 0;
};

Spread spread_of_gaps(std::size_t skip) {
  std::vector<double> gaps;
  for (std::size_t i = skip + 1; i < arrivals.size(); ++i)
    gaps.push_back(std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
  std::sort(gaps.begin(), gaps.end());
  if (gaps.empty()) return {};
  auto at = [&](double q) { return gaps[std::min(gaps.size() - 1, static_cast<std::size_t>(q * gaps.size()))]; };
  return {at(0.50), at(0.99)};
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Resident memory of this process and all of its descendants, in KiB.
long tree_rss_kib() {
  std::map<long, long> parent_of;
  std::map<long, long> rss_of;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const long pid = std::stol(name);
    std::istringstream status(read_file(entry.path() / "status"));
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("PPid:", 0) == 0) parent_of[pid] = std::stol(line.substr(5));
      if (line.rfind("VmRSS:", 0) == 0) rss_of[pid] = std::stol(line.substr(6));
    }
  }
  const long self = std::stol(fs::read_symlink("/proc/self", error).filename().string());
  long total = 0;
  for (const auto& [pid, rss] : rss_of) {
    for (long up = pid; up > 1; up = parent_of.count(up) ? parent_of[up] : 0)
      if (up == self) {
        total += rss;
        break;
      }
  }
  return total;
}

// ---- the UI thread waiting for WebKit ---------------------------------------

void spin_until(const std::function<bool()>& done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

bool loaded(WebKitWebView* view) { return webkit_web_view_get_uri(view) && !webkit_web_view_is_loading(view); }

// Runs an async function body in the page; its result, as JSON.
Json in_page(WebKitWebView* view, const std::string& body) {
  struct Result {
    bool done = false;
    std::string text;
  } result;
  const std::string function = "return JSON.stringify(await (async () => {\n" + body + "\n})());";
  webkit_web_view_call_async_javascript_function(
      view, function.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* async, gpointer data) {
        auto* out = static_cast<Result*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), async, &error);
        if (value && jsc_value_is_string(value)) {
          char* text = jsc_value_to_string(value);
          out->text = text;
          g_free(text);
        } else {
          out->text = Json{{"error", error ? error->message : "no result"}}.dump();
        }
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
        out->done = true;
      },
      &result);
  spin_until([&] { return result.done; });
  return Json::parse(result.text, nullptr, false);
}

// The page side of both kinds: `call` is the expression that makes one
// call with the argument `a` and gives its promise.
std::string round_trip_body(const std::string& call) {
  return "const n = " + std::to_string(WARM_UP + ROUND_TRIPS) + ";\nconst t0 = performance.now();\n" +
         "for (let i = 0; i < n; i++) { const a = {}; await " + call + "; }\nreturn performance.now() - t0;";
}

std::string payload_body(const std::string& call) {
  return "const a = {text: 'x'.repeat(" + std::to_string(PAYLOAD_BYTES) + ")};\nawait " + call +
         ";\nconst t0 = performance.now();\nfor (let i = 0; i < " + std::to_string(PAYLOADS) +
         "; i++) { const r = await " + call + "; if (r !== " + std::to_string(PAYLOAD_BYTES) +
         ") throw new Error('lost ' + r); }\nreturn performance.now() - t0;";
}

struct BridgeFigures {
  Spread trip;
  double payload_mb_s = 0;
};

double mb_per_s(double total_ms) {
  return static_cast<double>(PAYLOADS) * PAYLOAD_BYTES / (1000.0 * 1000.0) / (total_ms / 1000.0);
}

WebKitWebView* webview_titled(const char* title) {
  GList* all = gtk_window_list_toplevels();
  WebKitWebView* found = nullptr;
  for (GList* item = all; item; item = item->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(item->data));
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data));
    if (t && std::string_view(t) == title && child && WEBKIT_IS_WEB_VIEW(child)) found = WEBKIT_WEB_VIEW(child);
  }
  g_list_free(all);
  return found;
}

// ---- the framework side -----------------------------------------------------

std::string brotli(const std::string& text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                        reinterpret_cast<const uint8_t*>(text.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

desk::Context bench_context() {
  desk::Context context;
  context.config.product_name = "Desk bench";
  context.config.version = "1.0.0";
  context.config.identifier = "org.example.desk-bench";
  context.config.global_script_interface = true;
  context.assets.files["/index.html"] = brotli(PAGE);
  context.package_info = {"Desk bench", *desk::SemVer::parse("1.0.0"), "", ""};
  context.global_api_scripts = {desk::global_api_script()};
  using namespace desk::acl;
  const Grant local{GrantOrigin{GrantOrigin::Kind::Local, std::nullopt}, {*LabelPattern::compile("bench")}, {}, std::nullopt};
  context.access.has_app_manifest = true;
  for (const char* command : {"ping", "take"}) context.access.allowed[command] = {local};
  return context;
}

bool bench_handler(desk::InvokeCall& call) {
  if (call.command == "ping") {
    arrivals.push_back(Clock::now());
    call.resolver.resolve(nullptr);
    return true;
  }
  if (call.command == "take") {
    auto text = desk::arg_text(call, "text");
    if (text)
      call.resolver.resolve(text->size());
    else
      call.resolver.reject(text.error());
    return true;
  }
  return false;
}

desk::WindowConfig bench_window() {
  desk::WindowConfig config;
  config.label = "bench";
  config.title = "bench";
  config.url = desk::AppPage{"index.html"};
  return config;
}

BridgeFigures framework_bridge() {
  BridgeFigures figures;
  arrivals.clear();
  auto app = desk::build_application(bench_context(), bench_handler, [&](desk::App& app) -> desk::Status {
    auto window = app.build_window(bench_window());
    if (!window) return desk::fail(window.error());
    WebKitWebView* view = webview_titled("bench");
    spin_until([&] { return loaded(view); });
    (void)in_page(view, round_trip_body("__DESK__.invoke('ping', a)"));
    figures.trip = spread_of_gaps(WARM_UP);
    const Json total = in_page(view, payload_body("__DESK__.invoke('take', a)"));
    if (total.is_number()) figures.payload_mb_s = mb_per_s(total.get<double>());
    (void)window->close();
    return {};
  });
  if (!app) {
    std::fprintf(stderr, "framework: %s\n", app.error().c_str());
    return figures;
  }
  (void)(*app)->run();
  return figures;
}

// ---- the bare side ------------------------------------------------------------

gboolean bare_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  char* text = jsc_value_to_string(value);
  const std::size_t size = std::strlen(text);
  g_free(text);
  if (size == 4) arrivals.push_back(Clock::now());  // "ping"
  JSCValue* answer = size == 4 ? jsc_value_new_null(jsc_value_get_context(value))
                               : jsc_value_new_number(jsc_value_get_context(value), static_cast<double>(size));
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

struct BareWindow {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

BareWindow open_bare_window(bool with_channel) {
  BareWindow bare;
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (with_channel) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(bare_message), nullptr);
  }
  bare.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_object_unref(content);
  bare.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(bare.window), 800, 600);
  gtk_container_add(GTK_CONTAINER(bare.window), GTK_WIDGET(bare.view));
  gtk_widget_show_all(bare.window);
  webkit_web_view_load_html(bare.view, PAGE, "https://bench.invalid/");
  return bare;
}

BridgeFigures bare_bridge() {
  BridgeFigures figures;
  arrivals.clear();
  BareWindow bare = open_bare_window(true);
  spin_until([&] { return loaded(bare.view); });
  const std::string post = "window.webkit.messageHandlers.bare.postMessage";
  (void)in_page(bare.view, round_trip_body(post + "('ping')"));
  figures.trip = spread_of_gaps(WARM_UP);
  const Json total = in_page(bare.view, payload_body(post + "(a.text)"));
  if (total.is_number()) figures.payload_mb_s = mb_per_s(total.get<double>());
  gtk_widget_destroy(bare.window);
  return figures;
}

// ---- start-up, in child processes ---------------------------------------------

long long now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Prints "<ms from start to the first load finished> <KiB of the tree>".
void report_start(long long started_ns, long long finished_ns) {
  const double ms = static_cast<double>(finished_ns - started_ns) / 1e6;
  // What the tree holds once the first page has settled.
  g_usleep(1000 * 1000);
  std::printf("%.3f %ld\n", ms, tree_rss_kib());
  std::fflush(stdout);
}

int start_framework(long long started_ns) {
  auto app = desk::build_application(bench_context(), bench_handler, [started_ns](desk::App& app) -> desk::Status {
    auto window = app.build_window(bench_window());
    if (!window) return desk::fail(window.error());
    return window->with_native_webview([app, started_ns](desk::NativeWebview& webview) {
      (void)webview.add_navigation_completed([app, started_ns](desk::NativeWebview&, const desk::NavigationCompleted& done) {
        static bool first = true;
        if (!std::exchange(first, false)) return;
        report_start(started_ns, done.is_success == true ? now_ns() : started_ns);
        (void)app.exit(0);
      });
    });
  });
  if (!app) return 1;
  return (*app)->run();
}

int start_bare(long long started_ns) {
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  BareWindow bare = open_bare_window(false);
  static long long started;
  started = started_ns;
  g_signal_connect(bare.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     report_start(started, now_ns());
                     gtk_main_quit();
                   }),
                   nullptr);
  gtk_main();
  return 0;
}

struct StartFigures {
  double ms = 0;
  double rss_mib = 0;
};

struct StartRuns {
  std::vector<double> ms, rss_mib;
  [[nodiscard]] StartFigures medians() const { return {median(ms), median(rss_mib)}; }
};

void start_once(const std::string& kind, StartRuns& runs) {
  auto exe = platform::current_exe();
  if (!exe) return;
  auto child = platform::run_and_collect({exe->string(), {"--start", kind, std::to_string(now_ns())}});
  if (!child || child->exit_code != 0) return;
  double ms = 0;
  long kib = 0;
  if (std::sscanf(child->stdout_bytes.c_str(), "%lf %ld", &ms, &kib) == 2) {
    runs.ms.push_back(ms);
    runs.rss_mib.push_back(static_cast<double>(kib) / 1024.0);
  }
}

int run_all() {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "framework_bench needs an X server: xvfb-run -a -s \"-screen 0 1600x1200x24\" %s\n",
                 "framework_bench");
    return 1;
  }
  // Alternating, so that neither side always comes first.
  std::vector<BridgeFigures> bare, framework;
  for (int round = 0; round < 2; ++round) {
    bare.push_back(bare_bridge());
    framework.push_back(framework_bridge());
  }
  auto best = [](const std::vector<BridgeFigures>& runs) {
    BridgeFigures out = runs.front();
    for (const auto& run : runs) {
      if (run.trip.p50_ms < out.trip.p50_ms) out.trip = run.trip;
      out.payload_mb_s = std::max(out.payload_mb_s, run.payload_mb_s);
    }
    return out;
  };
  const BridgeFigures b = best(bare), f = best(framework);
  // One start of each in turn, so that a busy moment of the machine falls
  // on both alike.
  StartRuns bare_runs, framework_runs;
  for (int run = 0; run < START_RUNS; ++run) {
    start_once("bare", bare_runs);
    start_once("framework", framework_runs);
  }
  const StartFigures bs = bare_runs.medians(), fs = framework_runs.medians();

  std::printf("1. %d sequential calls of a trivial command (best of two rounds)\n", ROUND_TRIPS);
  std::printf("   bare WebKitGTK  p50 %.3f ms  p99 %.3f ms\n", b.trip.p50_ms, b.trip.p99_ms);
  std::printf("   framework       p50 %.3f ms  p99 %.3f ms\n", f.trip.p50_ms, f.trip.p99_ms);
  std::printf("   ratio           p50 %.2f  p99 %.2f   (goal: p50 <= 1.25)\n", f.trip.p50_ms / b.trip.p50_ms,
              f.trip.p99_ms / b.trip.p99_ms);
  std::printf("2. %d calls with a 1 MiB text\n", PAYLOADS);
  std::printf("   bare WebKitGTK  %.1f MB/s\n", b.payload_mb_s);
  std::printf("   framework       %.1f MB/s\n", f.payload_mb_s);
  std::printf("   ratio           %.2f   (goal: >= 0.8)\n", f.payload_mb_s / b.payload_mb_s);
  std::printf("3. start to the first load finished, RSS of the process tree (median of %d starts each)\n",
              START_RUNS);
  std::printf("   bare WebKitGTK  %.1f ms  %.1f MiB\n", bs.ms, bs.rss_mib);
  std::printf("   framework       %.1f ms  %.1f MiB\n", fs.ms, fs.rss_mib);
  std::printf("   ratio           %.3f   (goal: <= 1.05)   RSS %+.1f MiB   (goal: <= +5 MiB)\n", fs.ms / bs.ms,
              fs.rss_mib - bs.rss_mib);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // As the program does: no GPU under a virtual X server.
  platform::set_env_if_unset("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
  platform::set_env_if_unset("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  if (argc == 4 && std::string_view(argv[1]) == "--start") {
    const long long started = std::stoll(argv[3]);
    return std::string_view(argv[2]) == "bare" ? start_bare(started) : start_framework(started);
  }
  return run_all();
}
