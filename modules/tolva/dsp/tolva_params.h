#ifndef TOLVA_PARAMS_H
#define TOLVA_PARAMS_H

#ifdef __cplusplus
extern "C" {
#endif
/* The parameter table: the one source of names, ranges and defaults. The
   index is the parameter index of set_param. */

enum {
    TOLVA_BITE_DB,
    TOLVA_SPUTTER,
    TOLVA_GATE_DB,
    TOLVA_MUD_HZ,
    TOLVA_SUB,
    TOLVA_SUB_HZ,
    TOLVA_OUT_DB,
    TOLVA_PARAM_COUNT
};

typedef struct TolvaParam {
    const char* name;
    const char* unit;
    const char* help;
    float min, max, def;
} TolvaParam;

extern const TolvaParam tolva_params[TOLVA_PARAM_COUNT];

#ifdef __cplusplus
}
#endif
#endif
