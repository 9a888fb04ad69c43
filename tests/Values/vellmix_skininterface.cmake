# The skin command layer over the application object.
vx_test(test_vellmix_skininterface
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SkinInterfaceTest.cpp
  DEPS vx_vellmix vx_apptestsupport)
