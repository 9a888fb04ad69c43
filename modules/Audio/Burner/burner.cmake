# The CD burner: the AIFF track producer (platform-neutral) and the burn on
# libburn.
vx_library(vx_burner
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/AIFFTrackProducer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AudioBurner.cpp
  INCLUDES
    ${CMAKE_CURRENT_LIST_DIR}
  DEPS vx_foundation PkgConfig::BURN)
