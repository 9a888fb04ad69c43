# The stall report: a thread that writes the main thread's stack into the
# log when the frame loop has stood still for over a second.
target_sources(vx_frontend PRIVATE ${CMAKE_CURRENT_LIST_DIR}/StallReport.cpp)
