# The application making sound through its audio set-up on a null device.
vx_test(test_vellmix_audio
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/AppAudioTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/AppSupport/JackServer.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/LeakSuppressions.cpp
  DEPS vx_vellmix vx_apptestsupport
  JACKD "AppAudioTest.UnderJack*")
target_include_directories(test_vellmix_audio PRIVATE ${CMAKE_CURRENT_LIST_DIR})
