# `cmake --install` (make install): the client in PREFIX/bin, and everything it loads in
# PREFIX/lib/zarvo: the platform library, the two filter libraries it runs and the converter
# class server, which the COM class table finds beside the platform library. Each finds the
# others relative to itself ($ORIGIN), so the installed tree can be moved as a whole and
# names nothing of the build tree.
set(ZARVO_INSTALL_LIBDIR lib/zarvo)

set_target_properties(zarvo PROPERTIES INSTALL_RPATH "$ORIGIN/../${ZARVO_INSTALL_LIBDIR}")
set_target_properties(zarvoplatform zarvoexport zarvoimport zarvoconverter
                      PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS zarvo RUNTIME DESTINATION bin)
set_target_properties(zarvowin32 PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS zarvoplatform zarvowin32 zarvoexport zarvoimport zarvoconverter
        LIBRARY DESTINATION ${ZARVO_INSTALL_LIBDIR})
# The shipped Windows DLLs, which `zarvo --filters windows` runs.
install(FILES ${CMAKE_BINARY_DIR}/lib/zarvoexport.dll ${CMAKE_BINARY_DIR}/lib/zarvoimport.dll
        DESTINATION ${ZARVO_INSTALL_LIBDIR})

# Installs into a temporary DESTDIR and runs the installed client there with the build tree
# out of sight.
add_test(NAME install COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-install.sh ${CMAKE_BINARY_DIR})
