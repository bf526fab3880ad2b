// A tiny program for the process tests: runs until a file named "stop"
// appears in its working folder, then exits with code 7.
#include <unistd.h>

int main() {
  while (access("stop", F_OK) != 0) usleep(2000);
  return 7;
}
