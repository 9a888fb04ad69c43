# The skin command layer: VellmixSkinInterface, its vocabulary, the handler
# registry with the value groups, and the click frame.
target_sources(vx_vellmix PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/VellmixSkinInterface.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixVocabulary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixSkinClick.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixValueParts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixSkinSeams.cpp)

# The value groups (one file each) and the deck calls they make that are
# wired in later.
target_sources(vx_vellmix PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/VellmixTransportValues.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixMixerValues.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixChoiceMenu.cpp
)
