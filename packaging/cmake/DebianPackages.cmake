# SPDX-License-Identifier: MIT
# One Debian package per install component; `cpack -G DEB` in the build
# directory (packaging/build-debs.sh) makes them. Library dependencies come
# from dpkg-shlibdeps, the packages' dependencies on each other from the
# component graph (exact version: the kit is built and shipped together).
# DebianStaging.cmake and DebianLdconfigTrigger.cmake finish every package the
# same way (copyright, changelog, manual pages, lintian overrides, ldconfig
# trigger): a new package needs only its component and name here, and a line
# in debian/manpages per program it installs.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME krm5830)
set(CPACK_PACKAGE_VENDOR "KRM5830 kit")
set(CPACK_PACKAGE_CONTACT "KRM5830 kit maintainers <maintainers@krm5830.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX packages)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tools python)
if(TARGET KRM5830_Utility)
  list(APPEND CPACK_COMPONENTS_ALL utility)
endif()
if(TARGET krm5830d)
  list(APPEND CPACK_COMPONENTS_ALL daemon)
endif()
if(TARGET krm5830-power)
  list(APPEND CPACK_COMPONENTS_ALL power)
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
sets every MCU feature on six pages; it logs the MCU's alarms and plots
voltage, ignition and acceleration live on a seventh.")

set(CPACK_DEBIAN_DAEMON_PACKAGE_NAME krm5830-daemon)
set(CPACK_DEBIAN_DAEMON_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_DAEMON_DESCRIPTION "shared system service for the KRM5830 board's MCU
krm5830d owns the MCU's serial line and serves many local programs at once
through Unix sockets: /run/krm5830/krm5830.sock (group dialout) and the
read-only /run/krm5830/krm5830-ro.sock. Programs built on libKRM5830 use it
without change. Socket-activated, hardened systemd units; enabled on install.")
set(CPACK_DEBIAN_DAEMON_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_LIST_DIR}/../files/daemon/postinst
  ${CMAKE_CURRENT_LIST_DIR}/../files/daemon/prerm
  ${CMAKE_CURRENT_LIST_DIR}/../files/daemon/postrm)
set(CPACK_DEBIAN_DAEMON_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_POWER_PACKAGE_NAME krm5830-power)
set(CPACK_DEBIAN_POWER_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_POWER_PACKAGE_DEPENDS systemd)
set(CPACK_DEBIAN_POWER_DESCRIPTION "clean shutdown of a KRM5830 host on ignition off and low battery
krm5830-power watches the ignition and the alarms of the KRM5830 board's
MCU and shuts the host down through logind before the MCU cuts power: a
debounce, then a countdown from the MCU's power-off delay, at once on a
lower-voltage alarm. The systemd unit krm5830-power.service is installed
but not enabled; see /etc/krm5830/power.conf.")
configure_file(${CMAKE_CURRENT_LIST_DIR}/../files/power-conffiles ${CMAKE_CURRENT_BINARY_DIR}/power-control/conffiles COPYONLY)
set(CPACK_DEBIAN_POWER_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/power-control/conffiles)

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-krm5830)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3:any")
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/../debian/python3-krm5830/prerm)
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Python binding of the KRM5830 device-access library
The krm5830 module reads and sets the KRM5830 board's MCU features from
Python with Python types, turns the library's result codes into
exceptions and delivers the MCU's alarms to handlers or an iterator.
It uses ctypes over libKRM5830; an example CSV logger of voltage and
alarms is in /usr/share/krm5830/examples/python.")

set(CPACK_DEBIAN_MQTT_PACKAGE_NAME krm5830-mqtt)
set(CPACK_DEBIAN_MQTT_PACKAGE_SECTION net)
set(CPACK_DEBIAN_MQTT_DESCRIPTION "MQTT bridge for the KRM5830 board
krm5830-mqtt publishes the board's status, ignition, supply voltage and
alarms to an MQTT broker and takes set commands from it; alarms wait on
disk while the broker is unreachable. TLS, last will, Home Assistant
discovery. A hardened systemd unit (krm5830-mqtt.service) and an example
/etc/krm5830/mqtt.conf in /usr/share/krm5830/examples.")

# --- what every package gets -------------------------------------------------
set(krm5830_debian_dir ${CMAKE_CURRENT_LIST_DIR}/../debian)
set(CPACK_KRM5830_DEBIAN_DIR ${krm5830_debian_dir})
set(CPACK_KRM5830_DEBIAN_BINARY_DIR ${CMAKE_CURRENT_BINARY_DIR}/debian)
set(CPACK_KRM5830_LIBRARY_DIR ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebianStaging.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebianLdconfigTrigger.cmake)
# The changelog's newest entry names the version the packages carry
# (check-debs.sh fails the packages otherwise).
file(STRINGS ${krm5830_debian_dir}/changelog krm5830_changelog_top LIMIT_COUNT 1)
set(krm5830_deb_version "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
if(NOT krm5830_changelog_top MATCHES "^krm5830 \\(${krm5830_deb_version}\\) ")
  message(WARNING "packaging/debian/changelog: the newest entry is not ${krm5830_deb_version}: ${krm5830_changelog_top}")
endif()
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/debian)
execute_process(COMMAND gzip -9n -c ${krm5830_debian_dir}/changelog
  OUTPUT_FILE ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.Debian.gz RESULT_VARIABLE krm5830_gzip_failed)
if(krm5830_gzip_failed)
  message(FATAL_ERROR "gzip of packaging/debian/changelog failed")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${krm5830_debian_dir}/changelog)
include(CPack)

cpack_add_component(runtime DISPLAY_NAME "Library")
cpack_add_component(dev DISPLAY_NAME "Development files" DEPENDS runtime)
cpack_add_component(tools DISPLAY_NAME "Command-line tool and simulator" DEPENDS runtime)
cpack_add_component(utility DISPLAY_NAME "Utility" DEPENDS runtime)
cpack_add_component(daemon DISPLAY_NAME "Shared MCU service")
cpack_add_component(power DISPLAY_NAME "Shutdown service" DEPENDS runtime)
cpack_add_component(python DISPLAY_NAME "Python binding" DEPENDS runtime)
cpack_add_component(mqtt DISPLAY_NAME "MQTT bridge" DEPENDS runtime)
