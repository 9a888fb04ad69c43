# The program plays the song of its command line: the vellmix binary on a
# private Xvfb and JACK server, heard by jack_capture.
vx_test(test_vellmix_play_song
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/PlaySongFromCommandLineTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/AppSupport/JackServer.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/XvfbServer.cpp
  DEPS vx_vellmix vx_apptestsupport
  JACKD "*")
target_include_directories(test_vellmix_play_song PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(test_vellmix_play_song PRIVATE VELLMIX_PROGRAM="$<TARGET_FILE:vellmix>")
add_dependencies(test_vellmix_play_song vellmix)
