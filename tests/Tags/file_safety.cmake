# Every file entry point against special files (FIFOs, devices, folders), and
# saves killed half-way (tags on both writer paths, sample sets).
vx_test(test_file_safety
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/TagTestUtil.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FileKindsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/InterruptedSaveTest.cpp
  DEPS vx_tags vx_streaming vx_decoder vx_picture)
