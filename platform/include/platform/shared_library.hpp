// Libraries loaded at run time, when a program needs one only on some paths
// and should not pay for loading it (and everything it pulls in) at start.
#pragma once

#include "platform/result.hpp"

namespace platform {

// A library loaded for the rest of the process's life; it is never unloaded.
class SharedLibrary {
 public:
  // Loads the library by its file name (a soname such as "libz.so.1") with
  // every symbol bound at once. Fails with the loader's text.
  [[nodiscard]] static Result<SharedLibrary> load(const char* file_name);

  // The address of a symbol, or null when the library has none of that name.
  [[nodiscard]] void* symbol(const char* name) const;

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace platform
