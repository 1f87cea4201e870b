korvane_bench(devices_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/devices_bench.cpp
  LIBS korvane_device korvane_catalogue korvane_planted_devices korvane_signals)
