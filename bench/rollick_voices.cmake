if(NOT WIN32)
  korvane_bench(korvane_rollick_voices_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/rollick_voices_bench.cpp
    LIBS korvane_rollick_device)
endif()
