korvane_bench(lumo_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/lumo_bench.cpp LIBS korvane_lumo_tables korvane_lumo_filter)
