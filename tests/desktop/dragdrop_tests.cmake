# Drag and drop of the program windows: the location decoder, and SDL drop
# and mouse events pushed into the running front end on a private Xvfb.
vx_test(test_dragdrop
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/DragDropTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/XvfbServer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DialogLeakSuppressions.cpp
  DEPS vx_frontend)
target_include_directories(test_dragdrop PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform ${CMAKE_CURRENT_LIST_DIR}
                           ${CMAKE_SOURCE_DIR}/tests/AppSupport)
