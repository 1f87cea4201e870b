korvane_bench(korvane_mosaic_device_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/mosaic_device_bench.cpp
  LIBS korvane_mosaic_device)
