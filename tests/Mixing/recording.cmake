# Recording control and now-playing of the application object.
vx_test(test_vellmix_recording
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/VellmixRecordingTest.cpp
  DEPS vx_vellmix vx_apptestsupport)
target_include_directories(test_vellmix_recording PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/tests/Network)
