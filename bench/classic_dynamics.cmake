korvane_bench(classic_dynamics_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/classic_dynamics_bench.cpp
  LIBS korvane_dynamics korvane_device korvane_signals)
