#include "engine/dsp/rollick/kit_bus.h"
