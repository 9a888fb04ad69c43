# The program: the bridge between the desktop shell and the core, the main
# window with its frame loop, and the entry point. The program folder "app/"
# is copied beside the executable, where the program looks for it.
vx_library(vx_frontend
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/FrontEndBridge.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MainView.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FramePresenter.cpp
  INCLUDES ${CMAKE_CURRENT_LIST_DIR}
  DEPS vx_vellmix vx_skins vx_platform_window vx_platform_desktop)
# Without a skin of its own in app/skins the program opens the small test skin.
target_compile_definitions(vx_frontend PRIVATE
  VX_FALLBACK_SKIN="${CMAKE_SOURCE_DIR}/tests/desktop/skins/frontendtest.xml")

# LazyCurl.cpp stands in for libcurl until the program first uses the network,
# and --as-needed keeps the libraries the program never calls (libcurl among
# them) out of what the dynamic loader loads before main.
add_executable(vellmix ${CMAKE_CURRENT_LIST_DIR}/main.cpp ${CMAKE_CURRENT_LIST_DIR}/LazyCurl.cpp)
target_link_libraries(vellmix PRIVATE vx_frontend ${CMAKE_DL_LIBS})
target_link_options(vellmix PRIVATE LINKER:--as-needed)
add_custom_command(TARGET vellmix POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/app $<TARGET_FILE_DIR:vellmix>/app)
