#ifndef KORVANE_PARAM_UNITS_H
#define KORVANE_PARAM_UNITS_H
/* Our own plug-in extension: the unit of each parameter, which CLAP's parameter info does not
   carry and a VST3 host shows beside the value. A host that does not ask for it loses nothing. */
#include "clap-plugins/abi/clap_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KORVANE_EXT_PARAM_UNITS "com.korvane.param-units/1"

typedef struct korvane_plugin_param_units {
    /* Writes the unit the parameter's values are in ("dB", "Hz", "%"; "" for none), NUL-terminated
       and cut at a character boundary to fit capacity; false for an unknown id. Main thread. */
    bool(CLAP_ABI *get)(const clap_plugin *plugin, clap_id param_id, char *unit, uint32_t capacity);
} korvane_plugin_param_units;

#ifdef __cplusplus
}
#endif
#endif
