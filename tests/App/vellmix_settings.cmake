# The performer's files: settings, columns, assignments, sample sets, playlists.
add_executable(vellmix_settings_child ${CMAKE_CURRENT_LIST_DIR}/VellmixSettingsChild.cpp)
target_link_libraries(vellmix_settings_child PRIVATE vx_vellmix vx_apptestsupport)

vx_test(test_vellmix_settings
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/VellmixSettingsTest.cpp
  DEPS vx_vellmix vx_apptestsupport)
target_compile_definitions(test_vellmix_settings PRIVATE SETTINGS_CHILD="$<TARGET_FILE:vellmix_settings_child>")
add_dependencies(test_vellmix_settings vellmix_settings_child)
