// Allowed: a lower layer, its own folder, a system header, a local one.
#include <vector>
#include "engine/run.h"
#include "hid/link.h"
#include "local.inc"
