#include <cstring>
#include "package/sys/local.h"
#include <string.h>
