korvane_bench(dynamics_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/dynamics_bench.cpp
  LIBS korvane_dynamics korvane_device korvane_signals)
