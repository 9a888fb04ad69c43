# A deck: the deck object with its transport, cue points, loops, BPM and
# beats; its speed (pitch, glide, keylock, pitch modes, tempo match, beat
# sync, jog wheel); song loading and closing with the parsers of other DJ
# programs' cue data; the frame work; and what the skin shows of a deck
# (waveforms, spectra, equaliser response, particle visuals, track text,
# musical keys, the video and karaoke picture).
vx_room(vx_deck
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/VellmixPlayer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixPlayerTransport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixPlayerLoops.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixPlayerBeats.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixPlayerPitch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixPlayerSync.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixPlayerJog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixPlayerUpdate.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixSong.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DeckCueData.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixDeckPicture.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixDeckWaveform.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixDeckSpectrum.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixVisualsRenderer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixTrackText.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixMusicalKeys.cpp
  DEPS vx_slideshow vx_appcore)

# The picture slide show with its loader thread, in a library of its own so
# that its thread test also builds quickly under ThreadSanitizer.
vx_library(vx_slideshow
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/PictureSlideShow.cpp
  INCLUDES
    ${CMAKE_CURRENT_LIST_DIR}
  DEPS vx_tagcache vx_picture vx_foundation)
