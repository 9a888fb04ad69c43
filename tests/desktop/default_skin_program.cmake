# The program with its default skin end to end, checked from outside with
# xdotool, ImageMagick and the null device's WAV: a play click heard, the
# walks over every deck's controls (a ctest case per deck, run side by side),
# what the decks share, and the headphones on a second sound device (a
# private jackd for the master). A walk takes two to five minutes on two busy
# cores.
vx_test(test_default_skin_program TIMEOUT 900 COST 60 WAITS
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/DefaultSkinProgramTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/AppSupport/JackServer.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/XvfbServer.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/LeakSuppressions.cpp
  DEPS vx_frontend
  JACKD "DefaultSkinProgramTest.TheHeadphonesHearEachDecksPflThePhonesKnobAndTheCueLevel")
target_include_directories(test_default_skin_program PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform
                           ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/tests/AppSupport)
target_compile_definitions(test_default_skin_program PRIVATE
  VELLMIX_PROGRAM="$<TARGET_FILE:vellmix>"
  VX_APP_SOURCE="${CMAKE_SOURCE_DIR}/app")
add_dependencies(test_default_skin_program vellmix)
