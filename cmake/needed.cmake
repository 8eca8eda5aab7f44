# A library that only some drives or containers need is not linked: the
# program opens it by its soname at the first need (platform/library.h), so
# a run that needs none of it starts without loading it.
#
#   vz_load_when_needed(<target> <library file> <macro>)
#
# gives <target> the library's soname as the string <macro> and adds the
# Debian package that provides that soname to the global property
# VIRAZAP_DEB_DEPENDS, which the .deb's dependencies take in: dpkg-shlibdeps
# sees only linked libraries.
function(vz_load_when_needed target library macro)
  get_filename_component(real "${library}" REALPATH)
  find_program(VZ_OBJDUMP NAMES ${CMAKE_OBJDUMP} objdump)
  set(soname "")
  if(VZ_OBJDUMP)
    execute_process(COMMAND "${VZ_OBJDUMP}" -p "${real}" OUTPUT_VARIABLE dump ERROR_QUIET)
    if(dump MATCHES "SONAME[ \t]+([^ \t\r\n]+)")
      set(soname "${CMAKE_MATCH_1}")
    endif()
  endif()
  if(NOT soname)
    message(FATAL_ERROR "${real} names no soname (objdump -p): it cannot be opened when needed")
  endif()
  target_compile_definitions(${target} PRIVATE ${macro}="${soname}")
  target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
  message(STATUS "${soname}: opened when first needed")

  # The package that holds the soname, and the dependency its shlibs file
  # gives ("libtsk 19 libtsk19 (>= 4.11.1+dfsg)"); without one, the package.
  find_program(VZ_DPKG_QUERY dpkg-query)
  if(NOT VZ_DPKG_QUERY)
    return()
  endif()
  get_filename_component(dir "${real}" DIRECTORY)
  execute_process(COMMAND "${VZ_DPKG_QUERY}" -S "${dir}/${soname}" OUTPUT_VARIABLE owner ERROR_QUIET)
  # A library of the base system (zlib) is known to dpkg under /lib, which
  # a merged /usr reaches as /usr/lib.
  if(NOT owner AND dir MATCHES "^/usr(/lib.*)$")
    execute_process(COMMAND "${VZ_DPKG_QUERY}" -S "${CMAKE_MATCH_1}/${soname}" OUTPUT_VARIABLE owner ERROR_QUIET)
  endif()
  if(NOT owner MATCHES "^([^:, ]+)")
    message(WARNING "No Debian package holds ${dir}/${soname}: the .deb will not depend on it")
    return()
  endif()
  set(package "${CMAKE_MATCH_1}")
  set(depends "${package}")
  # A package installed for two architectures (zlib1g with wine32's i386)
  # is asked for by the one that holds the library.
  set(instance "${package}")
  if(owner MATCHES "^([^:, ]+:[^:, ]+): ")
    set(instance "${CMAKE_MATCH_1}")
  endif()
  if(soname MATCHES "^(.+)\\.so\\.([^.]+)")
    set(shlibs_key "${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ")
    execute_process(COMMAND "${VZ_DPKG_QUERY}" --control-show "${instance}" shlibs
                    OUTPUT_VARIABLE shlibs ERROR_QUIET)
    string(REPLACE "\n" ";" lines "${shlibs}")
    foreach(line IN LISTS lines)
      string(FIND "${line}" "${shlibs_key}" at)
      if(at EQUAL 0)
        string(LENGTH "${shlibs_key}" skip)
        string(SUBSTRING "${line}" ${skip} -1 depends)
      endif()
    endforeach()
  endif()
  set_property(GLOBAL APPEND PROPERTY VIRAZAP_DEB_DEPENDS "${depends}")
endfunction()
