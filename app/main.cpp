// Program entry. Grows into the full command-line dispatch.
#include "internal/logging/log.h"

int main() {
  velmorant::logging::Info("velmorant starting");
  return 0;
}
