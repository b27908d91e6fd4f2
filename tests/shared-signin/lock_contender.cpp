// One of many processes that take the device lock over and over. While it
// holds the lock it occupies a marker directory, which mkdir makes
// atomically: finding the marker already there means that two holders hold
// at once. Now and then a holder abandons its lock the way a crashed program
// would (its file left behind and aged past the abandon limit), so that the
// others race to take it over.
//
//   lock_contender DIR MARKER ROUNDS ABANDON_EVERY
// Prints "acquired N violations M" and exits 0 when M is 0.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "shared_signin/lock.hpp"

int main(int argc, char** argv) {
  if (argc != 5) return 64;
  const std::filesystem::path dir = argv[1];
  const std::string marker = argv[2];
  const int rounds = std::atoi(argv[3]);
  const int abandon_every = std::atoi(argv[4]);
  int acquired = 0;
  int violations = 0;
  for (int round = 1; round <= rounds; ++round) {
    auto lock = shared_signin::acquire_device_lock(dir, std::chrono::seconds(60));
    if (!lock) {
      std::fprintf(stderr, "not acquired: %s\n", lock.error().text.c_str());
      return 1;
    }
    ++acquired;
    if (::mkdir(marker.c_str(), 0700) != 0) ++violations;
    std::this_thread::sleep_for(std::chrono::microseconds(200 + std::rand() % 800));
    ::rmdir(marker.c_str());
    if (abandon_every > 0 && round % abandon_every == 0) {
      // Left behind and old: the next acquirers take it over.
      std::error_code ec;
      std::filesystem::last_write_time(lock->path(), std::filesystem::file_time_type::clock::now() -
                                                         std::chrono::seconds(25), ec);
      new shared_signin::DeviceLock(std::move(*lock));  // never released
    }
  }
  std::printf("acquired %d violations %d\n", acquired, violations);
  std::fflush(stdout);
  // Ends like a program that never released what it abandoned.
  std::_Exit(violations == 0 ? 0 : 2);
}
