# Sound: the Linux sound devices (PortAudio, JACK and the null device) and
# the audio set-up that routes them, the mixing pass and pre-listening, the
# mixer controls with the frame tick, the decks' live inputs and timecode
# control, and recording.
vx_room(vx_mixing
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/LinuxAudioDevice.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AudioSetup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixAudio.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixAudioDevice.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CallbackTiming.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixPreview.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixMixer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixLiveInput.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixTimecode.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixRecording.cpp
  DEPS vx_deck)

# The sound device code for the targets that link it by that name.
add_library(vx_audiodevice INTERFACE)
target_link_libraries(vx_audiodevice INTERFACE vx_vellmix)
