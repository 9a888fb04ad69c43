# The program's questions answered in the real window: the program with its
# default skin on a private Xvfb, xdotool's clicks and keys, the null device's
# WAV. Two cases that ctest may run side by side: the decks' and the
# browser's loading question, a sampler slot (which asks nothing) and the
# quit question; and the file questions.
vx_test(test_question_program TIMEOUT 900 COST 95 WAITS
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/QuestionProgramTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/XvfbServer.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/LeakSuppressions.cpp
  DEPS vx_frontend)
target_include_directories(test_question_program PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform ${CMAKE_CURRENT_LIST_DIR}
                           ${CMAKE_SOURCE_DIR}/tests/AppSupport)
target_compile_definitions(test_question_program PRIVATE
  VELLMIX_PROGRAM="$<TARGET_FILE:vellmix>"
  VX_APP_SOURCE="${CMAKE_SOURCE_DIR}/app")
add_dependencies(test_question_program vellmix)
