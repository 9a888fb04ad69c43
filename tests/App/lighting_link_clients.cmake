# The lighting link's clients: the next one after one leaves, a flood of
# commands, and commands that leave no scripts behind.
vx_test(test_lighting_link_clients
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/LightingLinkClientsTest.cpp
  DEPS vx_vellmix vx_apptestsupport)
target_include_directories(test_lighting_link_clients PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/tests/Network)
