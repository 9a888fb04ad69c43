# The threads libjack starts are started by a creator of ours, which returns
# once the new thread runs (JackThreadStart.h).
target_sources(vx_platform_audio PRIVATE ${CMAKE_CURRENT_LIST_DIR}/JackThreadStart.cpp)
