add_executable(vellmix ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(vellmix PRIVATE vellmix_foundation vellmix_audio vellmix_tags)
