# The importer's sources, listed once for both builds: import/CMakeLists.txt and the Windows
# cross-build (windows/CMakeLists.txt) include this file. The import's code, then the entry
# point ImportView.
set(ZARVO_IMPORT_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/import_message.cc
    ${CMAKE_CURRENT_LIST_DIR}/import_state.cc)
set(ZARVO_IMPORT_ENTRY_SOURCES ${CMAKE_CURRENT_LIST_DIR}/import_view.cc)
