# The program's libcurl stand-ins, linked without libcurl as in the program.
vx_test(test_lazy_curl
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/LazyCurlTest.cpp
    ${CMAKE_SOURCE_DIR}/desktop/LazyCurl.cpp
  DEPS ${CMAKE_DL_LIBS})
