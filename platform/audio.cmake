# The sound hardware layer: PortAudio (ALSA, JACK) and the null device.
vx_pkg(JACK jack)
vx_library(vx_platform_audio
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/AudioLayer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/NullAudio.cpp
    ${CMAKE_CURRENT_LIST_DIR}/JackAudio.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PeriodHandOver.cpp
    ${CMAKE_CURRENT_LIST_DIR}/JackStrerror.c
    ${CMAKE_CURRENT_LIST_DIR}/WavFile.cpp
  INCLUDES ${CMAKE_CURRENT_LIST_DIR}
  DEPS PkgConfig::PORTAUDIO PkgConfig::ALSA PkgConfig::JACK ${CMAKE_DL_LIBS})
# Our jack_client_open (JackAudio.cpp) must be the one PortAudio calls, and
# our pthread_mutex_init and strerror (JackStrerror.c) the ones libjack calls.
target_link_options(vx_platform_audio INTERFACE "LINKER:--export-dynamic-symbol=jack_client_open"
                    "LINKER:--export-dynamic-symbol=pthread_mutex_init"
                    "LINKER:--export-dynamic-symbol=strerror")
