korvane_bench(vocal_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/vocal_bench.cpp
  LIBS korvane_vocal_rhythm korvane_vocoder korvane_device korvane_voice_signals korvane_signals korvane_theory)
