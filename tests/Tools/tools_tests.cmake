# Local HTTP servers shared by the fetch and cover tests.
vx_library(vx_httptestserver
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/HttpTestServer.cpp
  INCLUDES ${CMAKE_CURRENT_LIST_DIR}
  DEPS vx_testsupport)

vx_test(test_tools
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ZipArchiveTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PageFetchTest.cpp
  DEPS vx_tools vx_httptestserver)
