# The folders of modules/, platform/ and desktop/ include one another in one
# direction only (the rooms of the application layer from the values down to
# the engine, never back up): scripts/check-layout.py lists the includes
# between folders and fails on one that points the wrong way. The second case
# plants wrong includes into the tree's file list and fails unless each is
# caught.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_test(NAME layout.IncludesPointDownOnly
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/check-layout.py ${CMAKE_SOURCE_DIR})
  add_test(NAME layout.PlantedWrongIncludesAreCaught
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/check-layout.py --self-test ${CMAKE_SOURCE_DIR})
else()
  add_test(NAME layout.IncludesPointDownOnly COMMAND false)
  add_test(NAME layout.PlantedWrongIncludesAreCaught COMMAND false)
endif()
