# The application object and its decks.
add_executable(vellmix_child ${CMAKE_CURRENT_LIST_DIR}/VellmixChild.cpp)
target_link_libraries(vellmix_child PRIVATE vx_vellmix vx_apptestsupport)

vx_test(test_vellmix
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/VellmixLifeTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixMixerTest.cpp
  DEPS vx_vellmix vx_apptestsupport)
target_compile_definitions(test_vellmix PRIVATE VELLMIX_CHILD="$<TARGET_FILE:vellmix_child>")
add_dependencies(test_vellmix vellmix_child)
