# One Debian package per install component; `cpack -G DEB` in the build
# directory (packaging/build-debs.sh) makes them. Library dependencies come
# from dpkg-shlibdeps, the packages' dependencies on each other from the
# component graph (exact version: the kit is built and shipped together).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME krm5830)
set(CPACK_PACKAGE_VENDOR "KRM5830 kit")
set(CPACK_PACKAGE_CONTACT "KRM5830 kit maintainers <krm5830-kit@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX packages)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tools)
if(TARGET KRM5830_Utility)
  list(APPEND CPACK_COMPONENTS_ALL utility)
endif()
if(TARGET krm5830-mqtt)
  list(APPEND CPACK_COMPONENTS_ALL mqtt)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libKRM5830 is not installed while its users are packaged: let
# dpkg-shlibdeps find it in the build tree.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# A shlibs file for the package that carries libKRM5830.so.1, so that programs
# packaged elsewhere get their dependency on it from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

# Debian names a library package after its SONAME: libKRM5830.so.1.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libkrm5830-1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "device-access library for the KRM5830 board's MCU
libKRM5830 talks to the microcontroller of the KRM5830 vehicle computer
board over its serial line: power sequencing, watchdog, radios, SIM
selection, digital I/O, LEDs, G-sensor and the MCU's alarms.
Includes an example udev rule (/dev/krm5830) and an example tmpfiles rule
for reading the SMBIOS table, in /usr/share/krm5830/examples.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libkrm5830-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION "development files for the KRM5830 device-access library
The C header, the CMake package (find_package(KRM5830), target
KRM5830::KRM5830), the pkg-config file (krm5830) and an example program
in /usr/share/krm5830/examples.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME krm5830-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "command-line tool and MCU simulator for the KRM5830 board
krm5830ctl reads and sets every feature of the board's MCU from a shell
and watches its alarms; krm5830-mcu-sim simulates the MCU on a
pseudo-terminal for development without a board. Includes an example
systemd unit that logs the MCU's alarms to the journal.")

set(CPACK_DEBIAN_UTILITY_PACKAGE_NAME krm5830-utility)
set(CPACK_DEBIAN_UTILITY_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_UTILITY_DESCRIPTION "graphical utility for the KRM5830 board's MCU
KRM5830_Utility shows the board's versions and live status and reads and
sets every MCU feature on six pages; it logs the MCU's alarms.")

set(CPACK_DEBIAN_MQTT_PACKAGE_NAME krm5830-mqtt)
set(CPACK_DEBIAN_MQTT_PACKAGE_SECTION net)
set(CPACK_DEBIAN_MQTT_DESCRIPTION "MQTT bridge for the KRM5830 board
krm5830-mqtt publishes the board's status, ignition, supply voltage and
alarms to an MQTT broker and takes set commands from it; alarms wait on
disk while the broker is unreachable. TLS, last will, Home Assistant
discovery. A hardened systemd unit (krm5830-mqtt.service) and an example
/etc/krm5830/mqtt.conf in /usr/share/krm5830/examples.")

include(CPack)

cpack_add_component(runtime DISPLAY_NAME "Library")
cpack_add_component(dev DISPLAY_NAME "Development files" DEPENDS runtime)
cpack_add_component(tools DISPLAY_NAME "Command-line tool and simulator" DEPENDS runtime)
cpack_add_component(utility DISPLAY_NAME "Utility" DEPENDS runtime)
cpack_add_component(mqtt DISPLAY_NAME "MQTT bridge" DEPENDS runtime)
