# The shipped default skins (app/skins, written by scripts/skingen): the
# generated files match a fresh run of the generator, and the skins load,
# draw and cover the vocabulary.
vx_test(test_default_skin
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DefaultSkinTest.cpp
  DEPS vx_vellmix vx_skins vx_platform_gl)
target_compile_definitions(test_default_skin PRIVATE VX_APP_DIR="${CMAKE_SOURCE_DIR}/app")
target_include_directories(test_default_skin PRIVATE ${CMAKE_SOURCE_DIR}/tests/AppSupport ${CMAKE_SOURCE_DIR}/tests/Skins)

find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_test(NAME default_skin_generated_files_match
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/skingen/skingen.py
                   --check ${CMAKE_SOURCE_DIR}/app)
else()
  add_test(NAME default_skin_generated_files_match COMMAND false)
endif()
