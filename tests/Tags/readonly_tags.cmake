# Read-only songs and the "overwrite read-only files" setting in every tag
# writer, against ffmpeg-made files read back by ffprobe.
vx_test(test_readonly_tags
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ReadOnlyTagsTest.cpp
  DEPS vx_tags)
