# Fuzz targets of the picture decoders; their seed corpora are replayed by ctest.
foreach(format gif bmp png jpeg)
  vx_fuzzer(fuzz_${format} SOURCE ${CMAKE_CURRENT_LIST_DIR}/fuzz_${format}.cpp DEPS vx_picture)
endforeach()
