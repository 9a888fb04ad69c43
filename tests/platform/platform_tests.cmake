vx_test(test_platform_desktop
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/XvfbServer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LeakSuppressions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TrashAndOpenTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TextEditorTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DisplayServicesTest.cpp
  DEPS vx_platform_desktop)

# The credential store's Secret Service looked for beside the start.
vx_test(test_credential_store
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CredentialStoreTest.cpp
  DEPS vx_platform_credentials)
