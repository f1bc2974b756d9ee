// The window may use Qt and the core.
#include <QWidget>
#include "engine/run.h"
