if(NOT WIN32)
  korvane_bench(rollick_bus_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/rollick_bus_bench.cpp
    LIBS korvane_rollick_chain korvane_catalogue korvane_signals)
endif()
