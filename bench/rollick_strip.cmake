if(TARGET korvane_rollick_chain)
  korvane_bench(rollick_strip_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/rollick_strip_bench.cpp
    LIBS korvane_rollick_chain korvane_signals)
endif()
