# The exporter's sources, listed once for both builds: export/CMakeLists.txt and the Windows
# cross-build (windows/CMakeLists.txt) include this file. The run's code, then the entry
# point ExportView.
set(ZARVO_EXPORT_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/export_note.cc
    ${CMAKE_CURRENT_LIST_DIR}/export_run.cc
    ${CMAKE_CURRENT_LIST_DIR}/export_state.cc
    ${CMAKE_CURRENT_LIST_DIR}/file_naming.cc)
set(ZARVO_EXPORT_ENTRY_SOURCES ${CMAKE_CURRENT_LIST_DIR}/export_view.cc)
