// Allowed: a lower layer, its own folder, a system header, a local one.
#include "engine/run.h"
#include <vector>
#include "hid/link.h"
#include "local.inc"
