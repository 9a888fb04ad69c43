# Background task, broadcast (against a private icecast2) and store purchase
# values, and the secret text fields.
vx_test(test_vellmix_taskvalues
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/TaskValuesTest.cpp
  DEPS vx_vellmix vx_apptestsupport)
target_include_directories(test_vellmix_taskvalues PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/tests/Network)
