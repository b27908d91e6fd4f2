// A harmless stand-in installer: appends one line with its argument count
// to the file that HALVO_TEST_MARKER names.
#include <cstdio>
#include <cstdlib>

int main(int argc, char**) {
  const char* marker = std::getenv("HALVO_TEST_MARKER");
  if (marker == nullptr) return 1;
  std::FILE* f = std::fopen(marker, "a");
  if (f == nullptr) return 1;
  std::fprintf(f, "started with %d arguments\n", argc - 1);
  return std::fclose(f) == 0 ? 0 : 1;
}
