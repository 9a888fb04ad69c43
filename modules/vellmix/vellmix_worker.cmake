# The background worker: its queue and thread, song analysis, conversion,
# tag-database builds and downloads, and the application's completion
# handling.
target_sources(vx_vellmix PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/VellmixWorker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixWorkerTasks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixWorkerDownload.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VellmixWorkerApp.cpp)
target_link_libraries(vx_vellmix PUBLIC vx_songanalyser vx_decoder vx_recorder vx_tools PkgConfig::CURL)
