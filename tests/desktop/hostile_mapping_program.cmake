# A controller mapping whose tabs select tabs on load, in the real program
# window: the window keeps drawing and the mapping's keys keep acting.
vx_test(test_hostile_mapping_program COST 15 WAITS
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/HostileMappingProgramTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/XvfbServer.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/LeakSuppressions.cpp
  DEPS vx_frontend)
target_include_directories(test_hostile_mapping_program PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform
                           ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/tests/AppSupport)
target_compile_definitions(test_hostile_mapping_program PRIVATE
  VELLMIX_PROGRAM="$<TARGET_FILE:vellmix>"
  VX_APP_SOURCE="${CMAKE_SOURCE_DIR}/app")
add_dependencies(test_hostile_mapping_program vellmix)
