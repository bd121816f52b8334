# The Debian package, made by CPack: cmake --build BUILD --target package writes
# BUILD/velmora_VERSION_ARCH.deb with the program folder, the launchers, the
# desktop entry, icon and metainfo, the manual pages, and the partner header
# with its pkg-config file. The dependencies are worked out by dpkg-shlibdeps
# from the libraries the programs link (dpkg-dev and file must be installed).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VENDOR Velmora)
set(CPACK_PACKAGE_CONTACT "Velmora developers <velmora@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "burns a folder handed over by a partner program onto a CD or DVD")
set(CPACK_PACKAGE_DESCRIPTION
    "Velmora is a one-window tool that burns a folder, handed over by a partner program
on the same machine, onto a writable CD or DVD as an ISO 9660 and Joliet image.
Partners hand folders over with velmora-send or a header-only C/C++ client.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION otherosfs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Install into a staging folder under the package's own prefix, so that the
# program folder may be absolute (/opt/velmora) and the pkg-config file and the
# launchers name /usr.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
