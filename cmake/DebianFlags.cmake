# The compiler and linker flags Debian builds its own packages with, for the
# builds users get: the package and the README's first command are Release
# builds. They come from dpkg-buildflags with hardening=+all, so that the build
# follows Debian when its defaults change: the fortified C library functions
# (_FORTIFY_SOURCE), the strong stack protector, format-string checks, and
# relocations made read-only and bound at start (full RELRO with BIND_NOW); PIE
# is the compiler's default. The optimisation and debugging flags among them
# (-O2, -g) are left to the build type. Their path map (-ffile-prefix-map) keeps
# the folders of the sources and of the build out of the programs, so that the
# same sources give the same bytes wherever they are built.
#
# Debian 12's dpkg-buildflags does not give stack-clash protection and
# control-flow protection yet (later ones do, with hardening=+all): added where
# the compiler has them and dpkg-buildflags gave neither. Without
# dpkg-buildflags, Debian 12's flags as written below.
#
# Sanitizer builds go without _FORTIFY_SOURCE, which AddressSanitizer does not
# work with; Debug builds (tests, development) keep the compiler's defaults.
if(NOT CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  return()
endif()

set(maintainer_options hardening=+all)
if(VELMORA_SANITIZE)
  string(APPEND maintainer_options ",-fortify")
endif()
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(DPKG_BUILDFLAGS)
  foreach(name CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=${maintainer_options}
                            DEB_BUILD_PATH=${CMAKE_SOURCE_DIR} ${DPKG_BUILDFLAGS} --get ${name}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-[Og]")
    set(velmora_${name} ${flags})
  endforeach()
else()
  message(STATUS "No dpkg-buildflags: Debian 12's hardening flags")
  set(velmora_CPPFLAGS -Wdate-time)
  if(NOT VELMORA_SANITIZE)
    list(APPEND velmora_CPPFLAGS -D_FORTIFY_SOURCE=2)
  endif()
  set(velmora_CFLAGS -ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -fstack-protector-strong -Wformat -Werror=format-security)
  set(velmora_CXXFLAGS ${velmora_CFLAGS})
  set(velmora_LDFLAGS -Wl,-z,relro -Wl,-z,now)
endif()

# Adds the first of the given flags that the compiler has, unless
# dpkg-buildflags gave one of them.
include(CheckCXXCompilerFlag)
function(velmora_add_first_known)
  foreach(flag IN LISTS ARGN)
    string(REGEX REPLACE "=.*" "" name "${flag}")
    if(velmora_CXXFLAGS MATCHES "(^|;)${name}(=|;|$)")
      return()
    endif()
  endforeach()
  foreach(flag IN LISTS ARGN)
    string(MAKE_C_IDENTIFIER "VELMORA_HAS${flag}" known)
    check_cxx_compiler_flag(${flag} ${known})
    if(${known})
      set(velmora_CFLAGS ${velmora_CFLAGS} ${flag} PARENT_SCOPE)
      set(velmora_CXXFLAGS ${velmora_CXXFLAGS} ${flag} PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()
velmora_add_first_known(-fstack-clash-protection)
velmora_add_first_known(-fcf-protection -mbranch-protection=standard) # x86, ARM

# The build tree's own files (the generated sources) lie outside the sources'
# map, or inside it under a folder name of the build's own.
list(APPEND velmora_CFLAGS -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
list(APPEND velmora_CXXFLAGS -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)

add_compile_options(${velmora_CPPFLAGS})
foreach(flag IN LISTS velmora_CFLAGS)
  add_compile_options($<$<COMPILE_LANGUAGE:C>:${flag}>)
endforeach()
foreach(flag IN LISTS velmora_CXXFLAGS)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:${flag}>)
endforeach()
add_link_options(${velmora_LDFLAGS})
