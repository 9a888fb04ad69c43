# Another program holds the song library while the DJ works: the real
# program on a private Xvfb, its frames watched through XShm, the sqlite3
# shell holding the database.
vx_test(test_library_lock_program COST 100
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/LibraryLockProgramTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/XvfbServer.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/LeakSuppressions.cpp
  DEPS vx_frontend X11 Xext
  TIMEOUT 900)
target_include_directories(test_library_lock_program PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform
                           ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/tests/AppSupport)
target_compile_definitions(test_library_lock_program PRIVATE
  VELLMIX_PROGRAM="$<TARGET_FILE:vellmix>"
  VX_APP_SOURCE="${CMAKE_SOURCE_DIR}/app")
add_dependencies(test_library_lock_program vellmix)
