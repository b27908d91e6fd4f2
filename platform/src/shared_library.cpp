#include "platform/shared_library.hpp"

#include <dlfcn.h>

#include <string>

namespace platform {

Result<SharedLibrary> SharedLibrary::load(const char* file_name) {
  // Local binding: the library's symbols never stand in for another's.
  void* handle = dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return fail(why != nullptr ? std::string(why) : std::string("cannot load ") + file_name);
  }
  return SharedLibrary(handle);
}

void* SharedLibrary::symbol(const char* name) const {
  dlerror();
  return dlsym(handle_, name);
}

}  // namespace platform
