/*
 * Rows follow the enum order in tolva_params.h, so tolva_params[TOLVA_MUD_HZ] is the mud_hz row.
 * Each row gives name, unit, help text, minimum, maximum and default, and every default lies
 * inside its range.
 */
#include "modules/tolva/dsp/tolva_params.h"

const TolvaParam tolva_params[TOLVA_PARAM_COUNT] = {
    {"bite_db", "dB", "fuzz drive", 0.0f, 40.0f, 24.0f},
    {"sputter", "%", "starved, broken fuzz that spits and cuts out", 0.0f, 100.0f, 30.0f},
    {"gate_db", "dB", "noise gate threshold on the fuzz", -80.0f, -10.0f, -50.0f},
    {"mud_hz", "Hz", "fuzz tone, dark to bright", 300.0f, 6000.0f, 1600.0f},
    {"sub", "%", "clean sub level underneath", 0.0f, 100.0f, 50.0f},
    {"sub_hz", "Hz", "crossover between clean sub and fuzz", 50.0f, 250.0f, 110.0f},
    {"out_db", "dB", "output level", -24.0f, 12.0f, 0.0f},
};
