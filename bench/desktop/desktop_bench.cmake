# The program window: an idle tick of a 200-object skin, and the copy of the
# persistent targets to the back buffer at 1280x800 and 1920x1080 (Xvfb, llvmpipe).
vx_bench(bench_frontend
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/FrontEndBench.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/XvfbServer.cpp
  DEPS vx_frontend vx_testsupport)
if(TARGET bench_frontend)
  target_include_directories(bench_frontend PRIVATE ${CMAKE_SOURCE_DIR}/bench ${CMAKE_SOURCE_DIR}/tests/platform
                             ${CMAKE_SOURCE_DIR}/tests/desktop)
endif()

# Input to audio: a real click on "play" until the null device plays sound.
vx_bench(bench_input_latency
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/InputLatencyBench.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/XvfbServer.cpp
  DEPS vx_frontend vx_testsupport)
if(TARGET bench_input_latency)
  target_include_directories(bench_input_latency PRIVATE ${CMAKE_SOURCE_DIR}/bench ${CMAKE_SOURCE_DIR}/tests/platform)
endif()

# The first song of a kind, load to first sound: WAV against Ogg and M4A (FFmpeg).
vx_bench(bench_first_song
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/FirstSongBench.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/XvfbServer.cpp
  DEPS vx_frontend vx_testsupport)
if(TARGET bench_first_song)
  target_include_directories(bench_first_song PRIVATE ${CMAKE_SOURCE_DIR}/bench ${CMAKE_SOURCE_DIR}/tests/platform)
endif()

# The default skin in the real window: idle CPU share, objects per idle
# tick, and the tick cost with two decks playing.
vx_bench(bench_default_skin_loop
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/DefaultSkinLoopBench.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/XvfbServer.cpp
  DEPS vx_frontend vx_testsupport)
if(TARGET bench_default_skin_loop)
  target_include_directories(bench_default_skin_loop PRIVATE ${CMAKE_SOURCE_DIR}/bench ${CMAKE_SOURCE_DIR}/tests/platform)
  target_compile_definitions(bench_default_skin_loop PRIVATE VX_APP_DIR="${CMAKE_SOURCE_DIR}/app")
endif()

# The real program from outside: CPU of all its threads from /proc before its
# first window, idle at two screen sizes, and with two decks playing, where
# TickProbe.c (preloaded into it) times the frame ticks.
vx_bench(bench_program_cpu
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ProgramCpuBench.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/XvfbServer.cpp
  DEPS X11)
if(TARGET bench_program_cpu)
  add_library(vx_tick_probe SHARED ${CMAKE_CURRENT_LIST_DIR}/TickProbe.c)
  target_link_libraries(vx_tick_probe PRIVATE dl)
  target_include_directories(bench_program_cpu PRIVATE ${CMAKE_SOURCE_DIR}/bench ${CMAKE_SOURCE_DIR}/tests/platform)
  target_compile_definitions(bench_program_cpu PRIVATE VELLMIX_PROGRAM="$<TARGET_FILE:vellmix>"
                             VX_TICK_PROBE="$<TARGET_FILE:vx_tick_probe>" VX_APP_DIR="${CMAKE_SOURCE_DIR}/app")
  add_dependencies(bench_program_cpu vellmix vx_tick_probe)
  # The start-up reference: a minimal SDL2 + OpenGL window with one frame.
  add_executable(vx_minimal_window ${CMAKE_CURRENT_LIST_DIR}/MinimalWindow.c)
  target_link_libraries(vx_minimal_window PRIVATE PkgConfig::SDL2 PkgConfig::GL)
  target_compile_definitions(bench_program_cpu PRIVATE VX_MINIMAL_WINDOW="$<TARGET_FILE:vx_minimal_window>")
  add_dependencies(bench_program_cpu vx_minimal_window)
endif()
