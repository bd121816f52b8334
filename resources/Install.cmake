# Run when installing, in a block of its own; resources/CMakeLists.txt sets
# the folders from the cache, the source and work folders and the version.
# What depends on the prefix of the install, so that `cmake --install --prefix
# P` and the package (prefix /usr) each get their own. The program folder holds
# the programs, the workbook, the skins and the skin component (installed by
# their rules); here it gets its links to what an administrator changes, kept
# outside it: Pondel.ini in the configuration folder and the viewer bundle in a
# folder of its own. Velmora finds both beside its executable through them.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/InstallLayout.cmake)

velmora_install_path(prefix "" "${CMAKE_INSTALL_PREFIX}")
velmora_install_path(program "${VELMORA_INSTALL_DIR}" "${prefix}")
velmora_install_path(config "${VELMORA_CONFIG_DIR}" "${prefix}")
velmora_install_path(viewer "${VELMORA_VIEWER_DIR}" "${prefix}")
# The files made here are made in a folder of this run's own, removed at the
# end: an install as root (sudo) leaves nothing in the build tree that the
# next install as the user could not write.
string(RANDOM LENGTH 12 run)
set(work "${VELMORA_WORK}-${run}")

# The settings. An INI file already there is an administrator's: a new install
# keeps it, as the package manager keeps a changed configuration file.
if(EXISTS "$ENV{DESTDIR}${config}/Pondel.ini")
  message(STATUS "Keeping: $ENV{DESTDIR}${config}/Pondel.ini")
else()
  file(INSTALL "${VELMORA_RESOURCES}/Pondel.ini" DESTINATION "${config}")
endif()
velmora_install_link("${config}/Pondel.ini" "${program}/Pondel.ini")

# The viewer bundle: empty as installed, the administrator puts a viewer in.
file(MAKE_DIRECTORY "$ENV{DESTDIR}${viewer}")
velmora_install_link("${viewer}" "${program}/Lorvex")

# The launchers on the PATH.
foreach(name velmora velmora-send)
  velmora_install_link("${program}/${name}" "${prefix}/bin/${name}")
endforeach()

# The manual pages name the folders above.
set(VELMORA_PROGRAM_FOLDER "${program}")
set(VELMORA_CONFIG_FOLDER "${config}")
set(VELMORA_VIEWER_FOLDER "${viewer}")
foreach(page velmora velmora-send)
  configure_file("${VELMORA_RESOURCES}/man/${page}.1.in" "${work}/man/${page}.1" @ONLY)
  velmora_install_gzipped("${work}/man/${page}.1" "${prefix}/share/man/man1")
endforeach()

# The project's changelog, one entry a release.
configure_file("${VELMORA_RESOURCES}/changelog" "${work}/doc/changelog" COPYONLY)
velmora_install_gzipped("${work}/doc/changelog" "${prefix}/share/doc/velmora")

# The partner side's pkg-config file names the prefix.
set(CMAKE_INSTALL_PREFIX "${prefix}")
configure_file("${VELMORA_RESOURCES}/velmora-partner.pc.in" "${work}/velmora-partner.pc" @ONLY)
file(INSTALL "${work}/velmora-partner.pc" DESTINATION "${prefix}/share/pkgconfig")
file(REMOVE_RECURSE "${work}")
