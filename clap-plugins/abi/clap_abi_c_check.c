/* The headers must stay valid C. */
#include "clap-plugins/abi/clap_abi.h"
#include "clap-plugins/abi/param_units.h"

/* Compiling these as C checks that a C compiler lays the types out as the C++ layout test pins
   them. The param-units table must be exactly one function pointer. */
_Static_assert(sizeof(clap_plugin_entry) == 40, "entry size in C");
_Static_assert(sizeof(clap_event_header) == 16, "event header size in C");
_Static_assert(offsetof(clap_param_info, default_value) == 1312, "param info in C");
_Static_assert(sizeof(clap_window) == 16, "window size in C");
_Static_assert(sizeof(korvane_plugin_param_units) == sizeof(void *), "one function in C");

int korvane_clap_abi_c_check(void);
/* Gives the C++ test a number computed in C: the declared revision, or -1 if the version is judged
   incompatible. */
int korvane_clap_abi_c_check(void) {
    clap_version v = CLAP_VERSION_INIT;
    return clap_version_is_compatible(v) ? (int)v.revision : -1;
}
