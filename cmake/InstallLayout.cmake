# Where an install puts things, worked out under the prefix of that install
# (`cmake --install --prefix`, or the package's /usr). Used when installing
# (resources/Install.cmake) and by cmake/Packaging.cmake for the package's
# configuration file.

# The absolute folder that FOLDER names in an install under PREFIX: FOLDER
# itself when it is absolute, else the folder below PREFIX, except that below
# the prefix /usr, etc/ and var/ stand for /etc and /var (as GNUInstallDirs has
# it). No trailing "/".
function(velmora_install_path out folder prefix)
  cmake_path(SET prefix NORMALIZE "${prefix}")
  if(IS_ABSOLUTE "${folder}")
    set(path "${folder}")
  elseif(prefix MATCHES "^/usr/?$" AND folder MATCHES "^(etc|var)(/|$)")
    set(path "/${folder}")
  else()
    set(path "${prefix}/${folder}")
  endif()
  cmake_path(SET path NORMALIZE "${path}")
  string(REGEX REPLACE "(.)/$" "\\1" path "${path}")
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# Makes the symbolic link LINK to TARGET, both absolute paths as installed
# (DESTDIR comes in front of LINK only): a relative link when both lie in the
# same top folder (/usr/bin/velmora -> ../lib/velmora/velmora), an absolute one
# otherwise (/usr/lib/velmora/Pondel.ini -> /etc/velmora/Pondel.ini), as
# Debian's policy asks of links.
function(velmora_install_link target link)
  string(REGEX MATCH "^/[^/]*" target_top "${target}")
  string(REGEX MATCH "^/[^/]*" link_top "${link}")
  cmake_path(GET link PARENT_PATH folder)
  if(target_top STREQUAL link_top)
    file(RELATIVE_PATH text "${folder}" "${target}")
  else()
    set(text "${target}")
  endif()
  file(MAKE_DIRECTORY "$ENV{DESTDIR}${folder}")
  message(STATUS "Installing: $ENV{DESTDIR}${link} -> ${text}")
  file(CREATE_LINK "${text}" "$ENV{DESTDIR}${link}" SYMBOLIC)
endfunction()

# Installs FILE into FOLDER compressed as Debian keeps manual pages and
# changelogs: gzip -9, with no name and no time in the header, so that the
# same text always gives the same bytes. FILE.gz is written beside FILE.
function(velmora_install_gzipped file folder)
  execute_process(COMMAND gzip -9 -n -c "${file}" OUTPUT_FILE "${file}.gz" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "Could not compress ${file}: ${failed}")
  endif()
  file(INSTALL "${file}.gz" DESTINATION "${folder}")
endfunction()
