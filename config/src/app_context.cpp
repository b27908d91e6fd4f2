#include "config/app_context.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "config/permissions.hpp"

namespace halvo {

namespace {

constexpr std::string_view PRODUCT_NAME = "Halvo-tarnwick";
constexpr std::string_view VERSION = "1.0.0";
constexpr std::string_view IDENTIFIER = "qy.halvo.desktop.tarnwick";
constexpr std::string_view AUTHORS = "Halvo";
constexpr std::string_view DESCRIPTION = "Halvo desktop standalone \u2014 tarnwick";
// Relative to the configuration's own folder; the framework reads the
// embedded page from there.
constexpr std::string_view FRONTEND_DIST = "../dist-stub";

// The installers' and the executable's icons, in the order the packaging
// step expects them.
constexpr std::array<std::string_view, 5> BUNDLE_ICONS = {"32x32.png", "128x128.png", "128x128@2x.png",
                                                          "icon.png", "icon.ico"};

constexpr std::uint32_t WINDOW_ICON_SIZE = 16;
constexpr std::array<std::uint8_t, WINDOW_ICON_SIZE * WINDOW_ICON_SIZE * 4> DEFAULT_WINDOW_ICON = {
#include "default_window_icon.inc"
};

desk::Config configuration() {
  desk::Config config;
  config.product_name = std::string(PRODUCT_NAME);
  config.version = std::string(VERSION);
  config.identifier = std::string(IDENTIFIER);
  // No window comes from the configuration: set-up builds the main window
  // and commands open the others. No content-security policy either, for
  // normal and development runs alike.
  config.global_script_interface = true;
  config.asset_protocol = false;
  config.frontend_dist = std::string(FRONTEND_DIST);
  for (std::string_view file : BUNDLE_ICONS)
    config.bundle.icons.push_back(std::string(HALVO_DESKTOP_ICONS_DIR "/") + std::string(file));
  return config;
}

platform::Result<desk::PackageInfo> package_info() {
  auto version = desk::SemVer::parse(VERSION);
  if (!version) return platform::fail("the package version " + std::string(VERSION) + ": " + version.error());
  return desk::PackageInfo{std::string(PRODUCT_NAME), std::move(*version), std::string(AUTHORS),
                           std::string(DESCRIPTION)};
}

platform::Result<desk::acl::AccessState> access_state() {
  auto manifests = desk::acl::core_manifests();
  manifests.emplace(std::string(permissions::APP_MANIFEST), permissions::app_manifest());
  return permissions::resolve_access(permissions::capability(), std::move(manifests));
}

}  // namespace

platform::Result<AppContext> try_build_app_context(const desk::Assets& assets) {
  AppContext context;
  context.config = configuration();
  context.assets = assets;
  context.default_window_icon =
      desk::Icon{WINDOW_ICON_SIZE, WINDOW_ICON_SIZE, {DEFAULT_WINDOW_ICON.begin(), DEFAULT_WINDOW_ICON.end()}};
  context.app_icon = std::nullopt;
  auto package = package_info();
  if (!package) return platform::fail(std::move(package).error());
  context.package_info = std::move(*package);
  // Pages call commands straight through the command bridge, with no
  // isolating frame in between.
  context.pattern = desk::InvokePattern::Direct;
  auto access = access_state();
  if (!access) return platform::fail(std::move(access).error());
  context.access = std::move(*access);
  context.global_api_scripts = {desk::global_api_script()};
  return context;
}

AppContext build_app_context(const desk::Assets& assets) {
  auto context = try_build_app_context(assets);
  if (!context) {
    // The constants are fixed, so this is a fault of the build itself.
    std::cerr << "cannot build the application context: " << context.error() << std::endl;
    std::abort();
  }
  return std::move(*context);
}

}  // namespace halvo
