# SPDX-License-Identifier: MIT
# Build time: precompiled headers for the heavy third-party headers, and unity
# builds on request. Included
# after every folder has made its targets; it changes how they compile, never
# what. Test programs are found by what they link, so a new one needs no edit.

option(KRM5830_PRECOMPILE_HEADERS "Precompile GoogleTest, Qt and nlohmann-json headers" ON)
# Off by default: a unit of many sources breaks on any two file-local names
# that clash, which plain builds never see (found in the tests of
# common/config). Turn it on for a quick local sanitizer build.
option(KRM5830_UNITY_BUILD "Compile each target's sources as one unit" OFF)

# Every target made in DIR and the folders below it.
function(krm5830_targets_below out dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    krm5830_targets_below(below ${sub})
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The targets' headers are compiled once: the first present target compiles
# them, the others reuse its result (same kind of target, same flags).
function(krm5830_share_precompiled_headers)
  cmake_parse_arguments(arg "" "" "HEADERS;TARGETS" ${ARGN})
  set(host "")
  foreach(target IN LISTS arg_TARGETS)
    if(NOT TARGET ${target})
      continue()
    elseif(host)
      target_precompile_headers(${target} REUSE_FROM ${host})
    else()
      target_precompile_headers(${target} PRIVATE ${arg_HEADERS})
      set(host ${target})
    endif()
  endforeach()
endfunction()

# The same, compiled in a target of its own (HOST) that has no definitions:
# the compiler takes a precompiled header only where every macro it was made
# with is defined alike, and the test programs' definitions differ.
function(krm5830_precompile_in_host host)
  cmake_parse_arguments(arg "" "" "HEADERS;LINK;TARGETS" ${ARGN})
  if(NOT arg_TARGETS)
    return()
  endif()
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${host}.cpp CONTENT "int main() { return 0; }\n")
  add_executable(${host} EXCLUDE_FROM_ALL ${CMAKE_CURRENT_BINARY_DIR}/${host}.cpp)
  target_link_libraries(${host} PRIVATE ${arg_LINK})
  target_precompile_headers(${host} PRIVATE ${arg_HEADERS})
  foreach(target IN LISTS arg_TARGETS)
    target_precompile_headers(${target} REUSE_FROM ${host})
  endforeach()
endfunction()

krm5830_targets_below(krm5830_targets ${PROJECT_SOURCE_DIR})

if(KRM5830_UNITY_BUILD)
  foreach(target IN LISTS krm5830_targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY)$")
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
    endif()
  endforeach()
  # File-local names that clash with a neighbour's: that source compiles on
  # its own; the utility's pages all have such helpers (and a precompiled Qt).
  if(TARGET krm5830ctl)
    set_source_files_properties(tools/src/set_command.cpp
      TARGET_DIRECTORY krm5830ctl PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  if(TARGET krm5830_utility_ui)
    set_target_properties(krm5830_utility_ui PROPERTIES UNITY_BUILD OFF)
  endif()
endif()

if(KRM5830_PRECOMPILE_HEADERS)
  # Test programs: GoogleTest alone, or GoogleTest with Qt for those on the
  # utility's widgets.
  set(gtest_programs "")
  set(qt_test_programs "")
  foreach(target IN LISTS krm5830_targets)
    get_target_property(type ${target} TYPE)
    get_target_property(links ${target} LINK_LIBRARIES)
    if(NOT type STREQUAL "EXECUTABLE" OR NOT links)
      continue()
    endif()
    if("krm5830_utility_test_support" IN_LIST links)
      # One folder, the same links and so the same definitions: the first
      # compiles the header for all (QtTest's definitions name the folder).
      get_target_property(dir ${target} SOURCE_DIR)
      if(dir STREQUAL "${PROJECT_SOURCE_DIR}/utility/tests")
        list(APPEND qt_test_programs ${target})
      endif()
    elseif(links MATCHES "GTest::")
      list(APPEND gtest_programs ${target})
    endif()
  endforeach()
  # nlohmann-json too: the fixtures of the tests that read the programs' JSON output include it.
  find_package(nlohmann_json 3 CONFIG REQUIRED)
  krm5830_precompile_in_host(krm5830_precompiled_gtest HEADERS <gtest/gtest.h> <nlohmann/json.hpp>
    LINK GTest::gtest nlohmann_json::nlohmann_json TARGETS ${gtest_programs})
  krm5830_share_precompiled_headers(HEADERS <gtest/gtest.h> <QtWidgets> <QtTest>
    TARGETS ${qt_test_programs})
  # Libraries whose every source reads the same heavy headers.
  krm5830_share_precompiled_headers(HEADERS <QtWidgets> TARGETS krm5830_utility_ui)
  foreach(target krm5830_features krm5830ctl)
    krm5830_share_precompiled_headers(HEADERS <nlohmann/json.hpp> TARGETS ${target})
  endforeach()
endif()
