# The Debian package, made by CPack: cmake --build BUILD --target package writes
# BUILD/velmora_VERSION_ARCH.deb with what `cmake --install` puts under the
# prefix /usr: the program folder /usr/lib/velmora, the launchers, Pondel.ini
# as the configuration file /etc/velmora/Pondel.ini, the empty viewer bundle
# /var/lib/velmora/Lorvex, the desktop entry, icon and metainfo, the manual
# pages, the copyright file and changelog, and the partner header with its
# pkg-config file. The dependencies are worked out by dpkg-shlibdeps from the
# libraries the programs link (dpkg-dev and file must be installed). The
# package test runs lintian on it.
include(${CMAKE_CURRENT_LIST_DIR}/InstallLayout.cmake)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VENDOR Velmora)
set(CPACK_PACKAGE_CONTACT "Velmora developers <velmora@example.org>")
# Debian's limits: a summary of at most 80 characters, description lines of
# at most 80 with the leading space the control file gives them.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "burns a folder handed over by a partner program onto a CD or DVD")
set(CPACK_PACKAGE_DESCRIPTION
    "Velmora is a one-window tool that burns a folder, handed over by a partner
program on the same machine, onto a writable CD or DVD as an ISO 9660 and
Joliet image, and reads the disc back to check it. Partners hand folders over
with velmora-send or a header-only C/C++ client.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION otherosfs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Install into a staging folder under the package's own prefix, so that the
# files outside it (/etc, /var) keep their absolute places and the pkg-config
# file, the manual pages and the links name /usr.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

# The settings are a configuration file: dpkg keeps an administrator's changes
# on upgrades and on removal, and removes the file on purge.
velmora_install_path(config "${VELMORA_CONFIG_DIR}" "${CPACK_PACKAGING_INSTALL_PREFIX}")
file(WRITE ${CMAKE_BINARY_DIR}/debian/conffiles "${config}/Pondel.ini\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The programs and the plug-in lose the sections that name the build's tools.
set(CPACK_VELMORA_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/PackageStrip.cmake)
# Made again with dpkg-deb, the same bytes from every build of a commit, and
# without the maintainer scripts that call ldconfig, which CPack adds and the
# package does not need.
set(CPACK_VELMORA_SOURCE_DIR ${CMAKE_SOURCE_DIR})
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/PackageFinish.cmake)
include(CPack)
