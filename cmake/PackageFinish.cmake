# Run by CPack once it has made the Debian package (CPACK_POST_BUILD_SCRIPTS):
# makes it again with dpkg-deb, so that every build of the same commit gives
# the same bytes, without the ldconfig scripts CPack adds.
#
# CPack's Debian generator gives a package maintainer scripts that run ldconfig
# after installing and removing whenever a shared object lies in a folder just
# below /usr/lib, and cannot be told otherwise. Velmora's one shared object is
# the skin component, a plug-in loaded from the program folder /usr/lib/velmora,
# where ldconfig does not look; the package needs no maintainer scripts. Exactly
# those scripts go: any other script stays (and the package test's lintian run
# would show an ldconfig call).
#
# The same bytes: every file and folder gets the time SOURCE_DATE_EPOCH (from
# the environment, else the date of the sources' last commit, else that of the
# changelog's newest entry), which dpkg-deb also gives the archive's members;
# the modes lose what the build's umask put in or took out (as dh_fixperms
# does); dpkg-deb writes the files as root's, in sorted order, compressed
# without names and times.
set(ldconfig_postinst "#!/bin/sh\n\nset -e\n\nif [ \"$1\" = \"configure\" ]; then\n\tldconfig\nfi\n")
set(ldconfig_postrm "#!/bin/sh\n\nset -e\n\nif [ \"$1\" = \"remove\" ]; then\n\tldconfig\nfi\n")

if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C "${CPACK_VELMORA_SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
  if(failed OR NOT epoch)
    execute_process(COMMAND dpkg-parsechangelog -l "${CPACK_VELMORA_SOURCE_DIR}/resources/changelog" -S Timestamp
      OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()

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
  execute_process(COMMAND chmod -R u+rw,go=rX,a-s "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND find "${tree}" -exec touch --no-dereference --date=@$ENV{SOURCE_DATE_EPOCH} {} +
    COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip --build "${tree}" "${package}"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
