# The background worker: its queue and thread, song analysis, conversion,
# tag-database builds and downloads, and the application's completion
# handling.
vx_room(vx_worker
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/VellmixWorker.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixWorkerTasks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixWorkerDownload.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VellmixWorkerApp.cpp
  DEPS vx_appcore)
