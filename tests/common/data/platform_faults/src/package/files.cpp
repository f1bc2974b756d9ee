#include <string.h>
#include <cstring>
#include "package/sys/local.h"
