#include "internal/platform/machine/machine.h"
