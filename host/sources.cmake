# The host layer's sources, listed once for both builds: host/CMakeLists.txt and the Windows
# cross-build (windows/CMakeLists.txt) include this file.
set(ZARVO_HOST_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/entry_frame.cc
    ${CMAKE_CURRENT_LIST_DIR}/file_streams.cc
    ${CMAKE_CURRENT_LIST_DIR}/filter_state.cc
    ${CMAKE_CURRENT_LIST_DIR}/messages.cc)
