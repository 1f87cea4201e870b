#pragma once
// The generated module code asks for <alloca.h>; the Windows C runtime declares alloca in <malloc.h>.
#include <malloc.h>
