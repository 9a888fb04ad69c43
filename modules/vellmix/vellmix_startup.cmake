# Start-up once a skin is loaded, the command line, the stability test and
# the lighting link (part of vx_vellmix).
target_sources(vx_vellmix PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/VellmixStartup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixStressTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixLightingLink.cpp)
target_link_libraries(vx_vellmix PUBLIC vx_network)
