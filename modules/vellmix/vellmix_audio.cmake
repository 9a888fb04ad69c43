# The mixer's sound devices on Linux and the audio set-up that routes them.
# They are part of vx_vellmix: the application object owns the set-up.
# vx_audiodevice names the same code for the targets that link it.
target_sources(vx_vellmix PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/LinuxAudioDevice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AudioSetup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixAudio.cpp)
target_link_libraries(vx_vellmix PUBLIC vx_platform_audio vx_dsp)
add_library(vx_audiodevice INTERFACE)
target_link_libraries(vx_audiodevice INTERFACE vx_vellmix)
