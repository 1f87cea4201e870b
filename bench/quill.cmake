korvane_bench(quill_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/quill_bench.cpp
  LIBS korvane_device korvane_quill korvane_basic_synth korvane_signals)
