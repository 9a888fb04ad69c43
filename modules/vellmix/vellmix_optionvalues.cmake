# Value 21 "option": the settings keys of the options window, the front
# end's preferences and controller mappings (the frame and its key tables).
target_sources(vx_vellmix PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/VellmixOptionValues.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixOptionDevices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixOptionDecks.cpp)
