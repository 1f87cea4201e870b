korvane_bench(verdant_theory_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/verdant_theory_bench.cpp
  LIBS korvane_verdant_library)
