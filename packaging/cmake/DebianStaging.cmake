# SPDX-License-Identifier: MIT
# Run by cpack between the staging install and building the packages
# (CPACK_PRE_BUILD_SCRIPTS). Gives every package what Debian expects of it,
# whatever its component: the copyright file, the changelog, its lintian
# overrides, and a manual page for each program it installs, made by help2man
# from the program's own --help.

set(debian_dir "${CPACK_KRM5830_DEBIAN_DIR}")
set(doc_sources "${CPACK_KRM5830_DEBIAN_BINARY_DIR}")

# The man page's NAME line: "program  description" lines in debian/manpages.
file(STRINGS "${debian_dir}/manpages" man_lines REGEX "^[^#]")

function(krm5830_whatis program out)
  set(whatis "")
  foreach(line IN LISTS man_lines)
    if(line MATCHES "^${program}[ \t]+(.+)$")
      set(whatis "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(whatis STREQUAL "")
    message(FATAL_ERROR "no description of ${program} in ${debian_dir}/manpages (one line: program description)")
  endif()
  set(${out} "${whatis}" PARENT_SCOPE)
endfunction()

function(krm5830_man_page root program section)
  get_filename_component(name "${program}" NAME)
  krm5830_whatis("${name}" whatis)
  set(man_dir "${root}/usr/share/man/man${section}")
  file(MAKE_DIRECTORY "${man_dir}")
  # The programs run from the staging tree; their library is the build's.
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8
      "LD_LIBRARY_PATH=${CPACK_KRM5830_LIBRARY_DIR}"
      help2man --no-info --section=${section} --source=KRM5830
        "--version-string=${CPACK_PACKAGE_VERSION}" "--name=${whatis}"
        --output=${man_dir}/${name}.${section} "${program}"
    TIMEOUT 60 RESULT_VARIABLE failed ERROR_VARIABLE errors)
  if(failed)
    message(FATAL_ERROR "help2man ${name}: ${failed} ${errors} (does it answer --help on standard output and end?)")
  endif()
  execute_process(COMMAND gzip -9nf "${man_dir}/${name}.${section}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${name}.${section}")
  endif()
endfunction()

foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER "${component}" upper)
  set(package "${CPACK_DEBIAN_${upper}_PACKAGE_NAME}")
  if(package STREQUAL "")
    set(package "${CPACK_PACKAGE_NAME}-${component}")
  endif()
  set(root "${CPACK_TEMPORARY_DIRECTORY}/${component}")
  if(NOT IS_DIRECTORY "${root}")
    message(FATAL_ERROR "no staging directory for ${component} at ${root}")
  endif()

  set(doc "${root}/usr/share/doc/${package}")
  file(MAKE_DIRECTORY "${doc}")
  file(COPY "${debian_dir}/copyright" DESTINATION "${doc}")
  file(COPY "${doc_sources}/changelog.Debian.gz" DESTINATION "${doc}")
  # Overrides for every package, then the package's own.
  file(READ "${debian_dir}/lintian-overrides/all" overrides)
  if(EXISTS "${debian_dir}/lintian-overrides/${package}")
    file(READ "${debian_dir}/lintian-overrides/${package}" own)
    string(APPEND overrides "\n${own}")
  endif()
  file(WRITE "${root}/usr/share/lintian/overrides/${package}" "${overrides}")

  foreach(pair "bin;1" "sbin;8")
    list(GET pair 0 dir)
    list(GET pair 1 section)
    file(GLOB programs "${root}/usr/${dir}/*")
    foreach(program IN LISTS programs)
      krm5830_man_page("${root}" "${program}" ${section})
    endforeach()
  endforeach()
endforeach()
