# The embedded files of the NTFS road (resources/NtfsComponents.txt).
#
# qvf_ntfs_components_rc(<out.rc> <folder> TARGET <program> [REQUIRE_ALL] [OVERRIDE <name> <file> ...])
# writes a resource script that embeds, for every id of the list, the file
# "<folder>/<id>-<name>" as RCDATA <id>. OVERRIDE gives the file for every id
# of a name instead (generator expressions allowed). With REQUIRE_ALL a
# missing file is an error; otherwise missing ids are left out. The script is
# added to the program target.
function(qvf_ntfs_components_rc out folder)
  cmake_parse_arguments(C "REQUIRE_ALL" "TARGET" "OVERRIDE" ${ARGN})
  file(STRINGS ${CMAKE_SOURCE_DIR}/resources/NtfsComponents.txt lines REGEX "^[0-9]")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/NtfsComponents.txt)
  set(text "// Generated from resources/NtfsComponents.txt.\n")
  set(deps)
  foreach(line ${lines})
    string(REGEX REPLACE "^([0-9]+) +(.+)$" "\\1" id "${line}")
    string(REGEX REPLACE "^([0-9]+) +(.+)$" "\\2" name "${line}")
    set(file "")
    list(FIND C_OVERRIDE "${name}" at)
    if(at GREATER -1)
      math(EXPR at "${at} + 1")
      list(GET C_OVERRIDE ${at} file)
    elseif(EXISTS "${folder}/${id}-${name}")
      set(file "${folder}/${id}-${name}")
      list(APPEND deps "${file}")
    elseif(C_REQUIRE_ALL)
      message(FATAL_ERROR "NTFS component ${id} (${name}) is missing: expected ${folder}/${id}-${name}")
    endif()
    if(NOT file STREQUAL "")
      string(APPEND text "${id} RCDATA \"${file}\"\n")
    endif()
  endforeach()
  file(GENERATE OUTPUT ${out} CONTENT "${text}")
  target_sources(${C_TARGET} PRIVATE ${out})
  set_source_files_properties(${out} TARGET_DIRECTORY ${C_TARGET} PROPERTIES GENERATED TRUE)
  if(deps)
    set_source_files_properties(${out} TARGET_DIRECTORY ${C_TARGET} PROPERTIES OBJECT_DEPENDS "${deps}")
  endif()
endfunction()
