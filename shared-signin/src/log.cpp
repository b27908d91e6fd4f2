#include "shared_signin/log.hpp"

#include <cstdio>
#include <string>

namespace shared_signin {

void signin_log(std::string_view message) {
  std::string line = "[halvo-signin] ";
  line.append(message);
  line.push_back('\n');
  // One write, so that lines of several threads do not interleave.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace shared_signin
