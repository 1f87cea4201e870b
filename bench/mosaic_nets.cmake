korvane_bench(korvane_mosaic_nets_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/mosaic_nets_bench.cpp
  LIBS korvane_mosaic_neural korvane_mosaic_nets)
