#include "engine/dsp/rollick/pad_strip.h"
