# Tests of the song decoder against the reference decoders (ffmpeg, flac,
# mpg123) on fixtures that the tests make with sox, ffmpeg, flac and lame.
vx_test(test_decoder
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/DecoderTestSupport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WavAiffTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FlacTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Mp3Test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FFMpegTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DispatchTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SeekTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BadInputTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WarmUpTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ReopenTest.cpp
  DEPS vx_decoder)

# FFmpeg's background load against the process's end, each case a process
# of its own that ends at a chosen moment of the load.
add_executable(vx_ffmpeg_load_child ${CMAKE_CURRENT_LIST_DIR}/BackgroundLoadChild.cpp)
target_link_libraries(vx_ffmpeg_load_child PRIVATE vx_ffmpeg)
vx_test(test_ffmpeg_background_load
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/BackgroundLoadTest.cpp
  DEPS vx_ffmpeg)
target_compile_definitions(test_ffmpeg_background_load PRIVATE VX_LOAD_CHILD="$<TARGET_FILE:vx_ffmpeg_load_child>")
add_dependencies(test_ffmpeg_background_load vx_ffmpeg_load_child)
