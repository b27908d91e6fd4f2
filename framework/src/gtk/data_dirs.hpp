// Where the webview keeps the application's browsing data: its own folders
// under the user's data and cache homes.
#pragma once

#include <filesystem>
#include <string_view>

#include "framework/result.hpp"
#include "platform/env.hpp"

namespace desk::gtk {

struct DataDirs {
  std::filesystem::path data;   // $XDG_DATA_HOME (or ~/.local/share) / identifier
  std::filesystem::path cache;  // $XDG_CACHE_HOME (or ~/.cache) / identifier
};

// Relative or empty XDG values count as unset, as the base-directory rules
// say; `home` is the user's home folder.
[[nodiscard]] Result<DataDirs> webview_data_dirs(std::string_view identifier, const platform::EnvValue& data_home,
                                                 const platform::EnvValue& cache_home,
                                                 const std::filesystem::path& home);

}  // namespace desk::gtk
