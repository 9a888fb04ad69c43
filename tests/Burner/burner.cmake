vx_test(test_burner
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/BurnerTest.cpp
  DEPS vx_burner)
