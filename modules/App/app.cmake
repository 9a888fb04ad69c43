# The application's life: the application object's construction and
# tear-down in their fixed order, the crash marker and the log, start-up once
# a skin is loaded, the command line, the stability test, the lighting link,
# and the performer's files (settings, song-list columns, controller
# assignments, sample sets, the playlists written at quit).
vx_room(vx_app
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/Vellmix.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixLog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixStartup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixStressTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixLightingLink.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixSettings.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixUserFiles.cpp
  DEPS vx_browser vx_mixing vx_store vx_deck vx_worker)

# The whole application layer in one library. The rooms are object
# libraries gathered here: the application object is one class whose members
# each room defines for its own part, so at link time the rooms call one
# another both ways, while their includes point one way only
# (scripts/check-layout.py, run by ctest as layout.*).
add_library(vx_vellmix ${VX_LIBRARY_KIND})
target_link_libraries(vx_vellmix PUBLIC
  vx_controllerglue vx_values vx_app vx_browser vx_mixing vx_store vx_deck vx_worker vx_appcore)
