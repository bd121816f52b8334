# Run by CPack on the files it has installed for the package, before it makes
# the package (CPACK_PRE_BUILD_SCRIPTS): the programs and the skin plug-in,
# already stripped, lose the sections that only name the tools that built them
# (.comment, .note), as Debian's own packages do (dh_strip).
file(GLOB_RECURSE files LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(file IN LISTS files)
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46") # ELF
    execute_process(COMMAND "${CPACK_VELMORA_STRIP}" --remove-section=.comment --remove-section=.note "${file}"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
