# What `cmake --install` lays out and how CPack packs it as two Debian
# packages. trelvo-server: the headless server and the operator's checkout
# command (not the Qt window, tests or benchmarks), the web files in the
# share folder the server looks in when none sit beside it, config.ini under
# /etc/trelvo-server, and the systemd unit. trelvo-server-sandbox: the
# embedded ERP's erp-sandbox and the card gateway stand-in gateway-sandbox
# with a unit of its own, to try the service without Oracle or the real
# gateway; kept apart so that a production host carries no fake gateway nor
# a tool that re-seeds an ERP database. Configure with
# -DCMAKE_INSTALL_PREFIX=/usr for the packages (scripts/package.sh does).
include(GNUInstallDirs)
# Files installed without a component of their own belong to the server.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME server)

set(TRELVO_CONFIG_DIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/trelvo-server)
set(TRELVO_SERVER_PROGRAM ${CMAKE_INSTALL_FULL_BINDIR}/trelvo-server)
set(TRELVO_UNIT_DIR ${CMAKE_INSTALL_PREFIX}/lib/systemd/system)
set(TRELVO_UNIT_FILE ${CMAKE_BINARY_DIR}/packaging/trelvo-server.service)
configure_file(${PROJECT_SOURCE_DIR}/packaging/trelvo-server.service.in ${TRELVO_UNIT_FILE} @ONLY)
set(TRELVO_GATEWAY_SANDBOX_PROGRAM ${CMAKE_INSTALL_FULL_BINDIR}/gateway-sandbox)
set(TRELVO_GATEWAY_SANDBOX_UNIT_FILE ${CMAKE_BINARY_DIR}/packaging/trelvo-gateway-sandbox.service)
configure_file(${PROJECT_SOURCE_DIR}/packaging/trelvo-gateway-sandbox.service.in
  ${TRELVO_GATEWAY_SANDBOX_UNIT_FILE} @ONLY)

install(TARGETS trelvo-server trelvo-checkout RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/web/templates ${PROJECT_SOURCE_DIR}/web/js
  DESTINATION ${CMAKE_INSTALL_DATADIR}/trelvo-server)
install(FILES ${TRELVO_PACKAGE_PROXY} DESTINATION ${CMAKE_INSTALL_DATADIR}/trelvo-server/js)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/config.ini DESTINATION ${TRELVO_CONFIG_DIR})
install(FILES ${TRELVO_UNIT_FILE} DESTINATION ${TRELVO_UNIT_DIR})
install(TARGETS erp-sandbox gateway-sandbox RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  COMPONENT sandbox)
install(FILES ${TRELVO_GATEWAY_SANDBOX_UNIT_FILE} DESTINATION ${TRELVO_UNIT_DIR} COMPONENT sandbox)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/haproxy/trelvo.cfg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/trelvo-server/examples/haproxy
  COMPONENT server)

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL server sandbox)
set(CPACK_PACKAGE_NAME trelvo-server)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Trelvo")
set(CPACK_PACKAGE_CONTACT "Trelvo operations <operations@trelvo.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# Not stripped: strip would make the program newer than the shipped proxy,
# which the server would then try to rewrite in its read-only share folder.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # <package>_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME trelvo-server)
set(CPACK_COMPONENT_SERVER_DESCRIPTION
  "Trelvo CRM integration server (headless, systemd service)\n\
HTTP/JSON server between the Trelvo sales CRM and the Dravona ERP, run as the systemd service trelvo-server.")
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "adduser")
file(WRITE ${CMAKE_BINARY_DIR}/packaging/conffiles "${TRELVO_CONFIG_DIR}/config.ini\n")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
  ${CMAKE_BINARY_DIR}/packaging/conffiles
  ${PROJECT_SOURCE_DIR}/packaging/postinst
  ${PROJECT_SOURCE_DIR}/packaging/prerm
  ${PROJECT_SOURCE_DIR}/packaging/postrm)

set(CPACK_DEBIAN_SANDBOX_PACKAGE_NAME trelvo-server-sandbox)
set(CPACK_COMPONENT_SANDBOX_DESCRIPTION
  "Embedded ERP and card gateway stand-in to try trelvo-server\n\
erp-sandbox creates and seeds an embedded ERP database; gateway-sandbox (unit trelvo-gateway-sandbox) stands in for the card gateway on 127.0.0.1. For trials and demos, not for production.")
set(CPACK_DEBIAN_SANDBOX_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_SANDBOX_PACKAGE_DEPENDS "trelvo-server (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_SANDBOX_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/sandbox/prerm
  ${PROJECT_SOURCE_DIR}/packaging/sandbox/postrm)
include(CPack)
