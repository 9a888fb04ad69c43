vx_library(vx_testsupport
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TestSupport.cpp
  INCLUDES ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(vx_testsupport PRIVATE VX_SOURCE_DIR_DEFAULT="${CMAKE_SOURCE_DIR}")
target_link_libraries(vx_testsupport PUBLIC GTest::gtest)
