#include "gtk/data_dirs.hpp"

#include <string>

namespace desk::gtk {

namespace {

std::filesystem::path base_of(const platform::EnvValue& value, const std::filesystem::path& fallback) {
  if (value.is_set_nonempty()) {
    std::filesystem::path path(value.value);
    if (path.is_absolute()) return path;
  }
  return fallback;
}

}  // namespace

Result<DataDirs> webview_data_dirs(std::string_view identifier, const platform::EnvValue& data_home,
                                   const platform::EnvValue& cache_home, const std::filesystem::path& home) {
  // The identifier becomes one folder name, never a way out of the homes.
  if (identifier.empty() || identifier == "." || identifier == ".." ||
      identifier.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
    return fail("the identifier \"" + std::string(identifier) + "\" cannot name a data folder");
  const auto data = base_of(data_home, home / ".local" / "share");
  const auto cache = base_of(cache_home, home / ".cache");
  if (!data.is_absolute() || !cache.is_absolute()) return fail("no home folder for the browsing data");
  const std::string name(identifier);
  return DataDirs{data / name, cache / name};
}

}  // namespace desk::gtk
