korvane_bench(korvane_mosaic_rig_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/mosaic_rig_bench.cpp LIBS korvane_mosaic)
