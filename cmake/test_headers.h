// What every test reads, precompiled once per tree.
#pragma once
#include "cmake/std_headers.h"
#include <gtest/gtest.h>
