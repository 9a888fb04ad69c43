# Track analysis: waveform stripes and beat grid, spectrum analyser, tempo
# detection and ReplayGain.
vx_library(vx_analysis
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/WaveForm.cpp
    ${CMAKE_CURRENT_LIST_DIR}/GainAnalysis.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bpm_detection.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bpm_beatlist.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bpm_stripes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bpm_wavelist.cpp
    ${CMAKE_SOURCE_DIR}/modules/Audio/DSP/fft.cpp
    ${CMAKE_SOURCE_DIR}/modules/Audio/DSP/RealFFT.cpp
  INCLUDES
    ${CMAKE_CURRENT_LIST_DIR}
    ${CMAKE_SOURCE_DIR}/modules/Audio/DSP
  DEPS vx_dsp PkgConfig::FFTW)
