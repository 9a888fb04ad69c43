# Tests of the song decoder against the reference decoders (ffmpeg, flac,
# mpg123) on fixtures that the tests make with sox, ffmpeg, flac and lame.
vx_test(test_decoder
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/DecoderTestSupport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WavAiffTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FlacTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Mp3Test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FFMpegTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DispatchTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SeekTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BadInputTest.cpp
  DEPS vx_decoder)
