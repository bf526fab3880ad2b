#include "internal/platform/fs/fs.h"
