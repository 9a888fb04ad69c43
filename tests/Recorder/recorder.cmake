vx_test(test_recorder
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/RecorderTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RecorderFailureTest.cpp
  DEPS vx_recorder)
