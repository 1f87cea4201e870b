// What every benchmark reads, precompiled once per tree.
#pragma once
#include "cmake/std_headers.h"
#include <benchmark/benchmark.h>
