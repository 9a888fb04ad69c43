# Controllers in the application: connecting the assigned controllers, their
# frame tick and the settings window's controller lists.
target_sources(vx_vellmix PRIVATE ${CMAKE_CURRENT_LIST_DIR}/VellmixControllers.cpp)
target_link_libraries(vx_vellmix PUBLIC vx_hiddevices)

# The application's value names, apart from the skin command layer so that
# the vocabulary list writer and its test can use them.
target_sources(vx_vellmix PRIVATE ${CMAKE_CURRENT_LIST_DIR}/VellmixValueWords.cpp)
target_sources(make_object_lists PRIVATE ${CMAKE_CURRENT_LIST_DIR}/VellmixValueWords.cpp)
target_include_directories(make_object_lists PRIVATE ${CMAKE_CURRENT_LIST_DIR})
