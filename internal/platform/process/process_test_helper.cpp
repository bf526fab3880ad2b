// A tiny program for the process tests: runs until a file named "stop"
// appears in its working folder, then exits with code 7. As
// "replace-self <file>" it renames <file> over its own executable, as an
// update does, and writes to "result" in its working folder its own path
// and then what the kernel names its image.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "internal/platform/process/process.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "replace-self") {
    const std::string self = velmorant::platform::OwnExecutable();
    if (self.empty() || rename(argv[2], self.c_str()) != 0) return 2;
    char link[4096];
    const ssize_t n = readlink("/proc/self/exe", link, sizeof link);
    if (n <= 0) return 3;
    FILE* out = fopen("result", "w");
    if (out == nullptr) return 4;
    fprintf(out, "%s\n%.*s\n", velmorant::platform::OwnExecutable().c_str(), static_cast<int>(n),
            link);
    return fclose(out) == 0 ? 0 : 5;
  }
  while (access("stop", F_OK) != 0) usleep(2000);
  return 7;
}
