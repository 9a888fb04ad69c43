# The background worker: queue, tasks against real peers (sox, ffmpeg,
# ffprobe, flac, metaflac, mutagen) and downloads from a local HTTP server.
vx_test(test_vellmix_worker
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/WorkerQueueTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WorkerTasksTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WorkerDownloadTest.cpp
  DEPS vx_vellmix vx_httptestserver vx_apptestsupport)
