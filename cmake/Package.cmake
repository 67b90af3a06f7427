# What `cmake --install` lays out and how CPack packs it as a Debian
# package: the headless server and the operator's checkout command (not the
# Qt window, the stand-ins, tests or benchmarks), the web files in the share
# folder the server looks in when none sit beside it, config.ini under
# /etc/trelvo-server, and the systemd unit. Configure with
# -DCMAKE_INSTALL_PREFIX=/usr for the package (scripts/package.sh does).
include(GNUInstallDirs)

set(TRELVO_CONFIG_DIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/trelvo-server)
set(TRELVO_SERVER_PROGRAM ${CMAKE_INSTALL_FULL_BINDIR}/trelvo-server)
set(TRELVO_UNIT_DIR ${CMAKE_INSTALL_PREFIX}/lib/systemd/system)
set(TRELVO_UNIT_FILE ${CMAKE_BINARY_DIR}/packaging/trelvo-server.service)
configure_file(${PROJECT_SOURCE_DIR}/packaging/trelvo-server.service.in ${TRELVO_UNIT_FILE} @ONLY)

install(TARGETS trelvo-server trelvo-checkout RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/web/templates ${PROJECT_SOURCE_DIR}/web/js
  DESTINATION ${CMAKE_INSTALL_DATADIR}/trelvo-server)
install(FILES ${TRELVO_PACKAGE_PROXY} DESTINATION ${CMAKE_INSTALL_DATADIR}/trelvo-server/js)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/config.ini DESTINATION ${TRELVO_CONFIG_DIR})
install(FILES ${TRELVO_UNIT_FILE} DESTINATION ${TRELVO_UNIT_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/haproxy/trelvo.cfg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/trelvo-server/examples/haproxy)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME trelvo-server)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Trelvo")
set(CPACK_PACKAGE_CONTACT "Trelvo operations <operations@trelvo.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Trelvo CRM integration server (headless, systemd service)")
set(CPACK_PACKAGE_DESCRIPTION
  "HTTP/JSON server between the Trelvo sales CRM and the Dravona ERP, run as the systemd service trelvo-server.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# Not stripped: strip would make the program newer than the shipped proxy,
# which the server would then try to rewrite in its read-only share folder.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # trelvo-server_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
file(WRITE ${CMAKE_BINARY_DIR}/packaging/conffiles "${TRELVO_CONFIG_DIR}/config.ini\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_BINARY_DIR}/packaging/conffiles
  ${PROJECT_SOURCE_DIR}/packaging/postinst
  ${PROJECT_SOURCE_DIR}/packaging/prerm
  ${PROJECT_SOURCE_DIR}/packaging/postrm)
include(CPack)
