# Run by CPack once it has made the Debian package (CPACK_POST_BUILD_SCRIPTS).
# CPack's Debian generator gives a package maintainer scripts that run ldconfig
# after installing and removing whenever a shared object lies in a folder just
# below /usr/lib, and cannot be told otherwise. Velmora's one shared object is
# the skin component, a plug-in loaded from the program folder /usr/lib/velmora,
# where ldconfig does not look; the package needs no maintainer scripts. The
# package is made again with dpkg-deb without exactly those scripts: any other
# script stays (and the package test's lintian run would show an ldconfig call).
set(ldconfig_postinst "#!/bin/sh\n\nset -e\n\nif [ \"$1\" = \"configure\" ]; then\n\tldconfig\nfi\n")
set(ldconfig_postrm "#!/bin/sh\n\nset -e\n\nif [ \"$1\" = \"remove\" ]; then\n\tldconfig\nfi\n")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  set(tree "${CPACK_TOPLEVEL_DIRECTORY}/repack")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${package}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  foreach(script postinst postrm)
    if(EXISTS "${tree}/DEBIAN/${script}")
      file(READ "${tree}/DEBIAN/${script}" text)
      if(text STREQUAL ldconfig_${script})
        file(REMOVE "${tree}/DEBIAN/${script}")
      endif()
    endif()
  endforeach()
  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip --build "${tree}" "${package}"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
