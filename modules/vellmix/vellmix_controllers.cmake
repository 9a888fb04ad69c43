# Controllers in the application: connecting the assigned controllers, their
# frame tick and the settings window's controller lists.
target_sources(vx_vellmix PRIVATE ${CMAKE_CURRENT_LIST_DIR}/VellmixControllers.cpp)
target_link_libraries(vx_vellmix PUBLIC vx_hiddevices)
