# SPDX-License-Identifier: MIT
# Runs at install time: writes krm5830.pc with the prefix installed to, which
# `cmake --install --prefix` and CPack choose only then.
# In: KRM5830_PC_TEMPLATE (already configured but for the prefix), KRM5830_PC_DIR.
set(KRM5830_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${KRM5830_PC_DIR}/krm5830.pc")
message(STATUS "Installing: ${destination}")
configure_file("${KRM5830_PC_TEMPLATE}" "${destination}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${destination}")
