korvane_bench(pitch_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/pitch_bench.cpp
  LIBS korvane_pitch korvane_device korvane_voice_signals korvane_signals korvane_theory)
