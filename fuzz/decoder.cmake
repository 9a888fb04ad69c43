# Fuzz targets of the song decoder: the WAV/AIFF chunk walk and the MP3 frame
# scanner. Seeds live in corpus/fuzz_decoder_pcm and corpus/fuzz_decoder_mp3.
vx_fuzzer(fuzz_decoder_pcm SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_decoder_pcm.cpp DEPS vx_decoder)
vx_fuzzer(fuzz_decoder_mp3 SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_decoder_mp3.cpp DEPS vx_decoder)
