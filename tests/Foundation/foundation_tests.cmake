vx_test(test_foundation
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/StringsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/XmlSearchTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EncodingTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ClockThreadTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FilesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AtomicFileTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KeysSortTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DesktopServicesTest.cpp
  DEPS vx_foundation)
