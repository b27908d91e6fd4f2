// Stands in for the program's start-up around the sign-in switches: what the
// switches do not end goes on to "start normally".
#include <cstdio>
#include <string>
#include <vector>

#include "switches.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  run_signin_switches(args);
  std::puts("started normally");
  return 0;
}
