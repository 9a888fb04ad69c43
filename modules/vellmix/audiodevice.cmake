# The mixer's sound devices on Linux and the audio set-up that routes them.
vx_library(vx_audiodevice
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/LinuxAudioDevice.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AudioSetup.cpp
  INCLUDES ${CMAKE_CURRENT_LIST_DIR}
  DEPS vx_vellmix vx_foundation vx_dsp vx_platform_audio)
