# Recording speed: five minutes of stereo through the recorder's drain per
# format, and MP3 against ffmpeg's libmp3lame at 192 kbit/s.
vx_bench(bench_recorder SOURCES ${CMAKE_CURRENT_LIST_DIR}/RecorderBench.cpp DEPS vx_recorder)
if(TARGET bench_recorder)
  target_include_directories(bench_recorder PRIVATE ${CMAKE_SOURCE_DIR}/bench)
endif()
