#include "engine/dsp/rollick/pad_params.h"
