// The application's fixed description that the framework runs from.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/acl.hpp"
#include "framework/result.hpp"
#include "framework/window.hpp"

namespace desk {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build_metadata;
  // Semantic Versioning 2.0.0.
  [[nodiscard]] static Result<SemVer> parse(std::string_view text);
  [[nodiscard]] std::string to_string() const;
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// An RGBA image, four bytes a pixel, rows from the top.
struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  friend bool operator==(const Icon&, const Icon&) = default;
};

// The embedded front-end files: path ("/index.html") to a Brotli stream.
struct Assets {
  std::map<std::string, std::string, std::less<>> files;
  std::vector<std::string> script_hashes;
  std::vector<std::string> style_hashes;
  friend bool operator==(const Assets&, const Assets&) = default;
};

struct DiskImageLayout {
  std::uint32_t window_width = 660;
  std::uint32_t window_height = 400;
  std::int32_t app_x = 180, app_y = 170;
  std::int32_t applications_link_x = 480, applications_link_y = 170;
  friend bool operator==(const DiskImageLayout&, const DiskImageLayout&) = default;
};

struct BundleConfig {
  std::vector<std::string> icons;
  std::optional<std::string> publisher;
  std::optional<std::string> copyright;
  std::optional<std::string> homepage;
  std::optional<std::string> category;
  std::optional<std::string> short_description;
  std::optional<std::string> long_description;
  std::vector<std::string> resources;
  std::vector<std::string> external_programs;
  std::vector<std::string> file_associations;
  std::string linux_rpm_release = "1";
  std::string macos_minimum_system_version = "10.13";
  DiskImageLayout macos_disk_image;
  std::string ios_minimum_system_version = "14.0";
  std::uint32_t android_min_sdk_version = 24;
  friend bool operator==(const BundleConfig&, const BundleConfig&) = default;
};

struct Config {
  std::optional<std::string> product_name;
  std::optional<std::string> main_program_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;  // built from the configuration at start
  std::optional<std::string> content_security_policy;
  std::optional<std::string> dev_content_security_policy;
  bool global_script_interface = false;  // inject the global-API script into every page
  std::map<std::string, Json> plugins;
  bool asset_protocol = false;
  std::string frontend_dist;
  std::optional<std::string> dev_server_url;
  BundleConfig bundle;
  friend bool operator==(const Config&, const Config&) = default;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  friend bool operator==(const PackageInfo&, const PackageInfo&) = default;
};

enum class InvokePattern { Direct, Isolated };

struct Context {
  Config config;
  Assets assets;
  Icon default_window_icon;
  std::optional<Icon> app_icon;
  PackageInfo package_info;
  InvokePattern pattern = InvokePattern::Direct;
  acl::AccessState access;
  std::vector<std::string> global_api_scripts;
  friend bool operator==(const Context&, const Context&) = default;
};

// The framework's own global-API script, for the context's script list. It
// holds the placeholder that the framework fills with the run's invoke key.
[[nodiscard]] std::string global_api_script();

// The framework's version, answered by its own version query.
[[nodiscard]] std::string framework_version();

// Serves an embedded asset, decompressed: the path, then path + ".html",
// then path + "/index.html", then "index.html". Fails only when none exists
// or a stream does not decompress.
struct ServedAsset {
  std::string path;       // the asset that was found
  std::string mime_type;  // from its extension
  std::string bytes;
};
[[nodiscard]] Result<ServedAsset> serve_asset(const Assets& assets, std::string_view path);

}  // namespace desk
