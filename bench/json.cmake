korvane_bench(korvane_json_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/json_bench.cpp LIBS korvane_json)
