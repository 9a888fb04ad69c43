# The input bridge of the main view: SDL mouse, wheel and key events to the
# skin, with the Mac key codes the core expects.
target_sources(vx_frontend PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/InputBridge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SdlInput.cpp)
