# The application object and its decks: life cycle, crash marker and log,
# frame tick and mixer controls.
vx_library(vx_vellmix
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/Vellmix.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixLog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixMixer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixPlayer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixMediaLibrary.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixRecording.cpp
  INCLUDES
    ${CMAKE_CURRENT_LIST_DIR}
  DEPS vx_streaming vx_video vx_vinylcontrol vx_recorder vx_effects vx_player vx_tags vx_tagcache vx_skins vx_foundation)
