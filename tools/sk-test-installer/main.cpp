// Stands in for the release installer in tests: writes the path it was started
// as and each argument, one a line, into the file SK_TEST_INSTALLER_RECORD
// names, and ends.

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* record = std::getenv("SK_TEST_INSTALLER_RECORD");
  if (!record || !*record) return 2;
  // Written beside and renamed, so a reader never sees half of it.
  const std::string part = std::string(record) + ".writing";
  std::FILE* f = std::fopen(part.c_str(), "w");
  if (!f) return 1;
  for (int i = 0; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
  if (std::fclose(f) != 0) return 1;
  return std::rename(part.c_str(), record) == 0 ? 0 : 1;
}
