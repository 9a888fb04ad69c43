# Timecode vinyl: the decoder and the shared code tables.
vx_library(vx_vinylcontrol
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/FinalScratch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TimecodeTables.cpp
  INCLUDES
    ${CMAKE_CURRENT_LIST_DIR}
    ${CMAKE_CURRENT_LIST_DIR}/..
  DEPS vx_dsp vx_foundation)
