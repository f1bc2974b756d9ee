// A lower layer reaching up, and one reaching sideways to the simulator.
#include "common/text.h"
#include "engine/run.h"
#include "sim/device.h"
