#include "../sim/device.h"
