# Checks the floors of the tree (their order and meaning: cmake/layers.cmake).
#
#   cmake -DSOURCE_DIR=<root> -DFLOORS=<floors.txt> -DLINKS=<links.txt> -DFAKES=<fakes.txt>
#         -P check_layers.cmake
#
# floors.txt: one floor a line, bottom first, "<name>|<folders separated by
# spaces>", and "beside|<folder>" for a folder beside the floors. links.txt:
# "<library folder> <linked library folder> <library> <linked library>" a
# line. fakes.txt: "<library> <source>" a line for every source whose name
# says "fake".
#
# Prints every arrow that reaches up a floor, every source that stands on no
# floor and every test double in the program, with the file or library that
# breaks the rule; exits non-zero when there is one.

cmake_policy(VERSION 3.25)

foreach(var SOURCE_DIR FLOORS LINKS FAKES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_layers: ${var} is not set")
  endif()
endforeach()

# The floors: VM_FLOOR_<folder> holds the floor's number (0 at the bottom) of
# every folder named, "beside" for a folder beside the floors;
# VM_FLOOR_NAME_<n> the floor's name. `roots` are the top folders named
# (internal, app), whose every source must stand somewhere.
file(STRINGS ${FLOORS} floor_lines)
set(floor 0)
set(roots "")
foreach(line IN LISTS floor_lines)
  string(FIND "${line}" "|" bar)
  if(bar LESS 1)
    message(FATAL_ERROR "check_layers: malformed floor \"${line}\"")
  endif()
  string(SUBSTRING "${line}" 0 ${bar} name)
  math(EXPR rest "${bar} + 1")
  string(SUBSTRING "${line}" ${rest} -1 folders)
  string(REPLACE " " ";" folders "${folders}")
  list(REMOVE_ITEM folders "")
  if(NOT folders)
    message(FATAL_ERROR "check_layers: floor \"${name}\" names no folder")
  endif()
  foreach(folder IN LISTS folders)
    if(DEFINED "VM_FLOOR_${folder}")
      message(FATAL_ERROR "check_layers: ${folder} is named twice")
    endif()
    string(REGEX REPLACE "/.*$" "" root "${folder}")
    list(APPEND roots ${root})
    if(name STREQUAL "beside")
      set("VM_FLOOR_${folder}" beside)
    else()
      set("VM_FLOOR_${folder}" ${floor})
    endif()
  endforeach()
  if(NOT name STREQUAL "beside")
    set(VM_FLOOR_NAME_${floor} "${name}")
    math(EXPR floor "${floor} + 1")
  endif()
endforeach()
list(REMOVE_DUPLICATES roots)

# Sets `out` to the floor of `path` (a file or folder relative to the root):
# that of the deepest named folder holding it, "" when none does.
function(vm_floor_of path out)
  set(dir "${path}")
  while(NOT dir STREQUAL "")
    if(DEFINED "VM_FLOOR_${dir}")
      set(${out} "${VM_FLOOR_${dir}}" PARENT_SCOPE)
      return()
    endif()
    get_filename_component(dir "${dir}" DIRECTORY)
  endwhile()
  set(${out} "" PARENT_SCOPE)
endfunction()

set(failed "")

# Reports an arrow from floor `lower` to floor `upper` when it reaches up,
# adding the broken rule to `failed`.
function(vm_arrow lower upper what)
  if("${lower}" MATCHES "^[0-9]+$" AND "${upper}" MATCHES "^[0-9]+$" AND lower LESS upper)
    set(rule "floor \"${VM_FLOOR_NAME_${lower}}\" reaches up to floor \"${VM_FLOOR_NAME_${upper}}\"")
    message(NOTICE "layers: error: ${rule}: ${what}")
    list(APPEND failed "${rule}")
    set(failed "${failed}" PARENT_SCOPE)
  endif()
endfunction()

# Every source and header below the roots: on a floor, and including nothing
# of a higher one.
set(patterns "")
foreach(root IN LISTS roots)
  list(APPEND patterns ${SOURCE_DIR}/${root}/*.h ${SOURCE_DIR}/${root}/*.cpp)
endforeach()
file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${patterns})
list(SORT files)
foreach(f IN LISTS files)
  vm_floor_of("${f}" from)
  if(from STREQUAL "")
    set(rule "every source stands on a floor")
    message(NOTICE "layers: error: ${rule}: ${f} stands on none (name its folder in cmake/layers.cmake)")
    list(APPEND failed "${rule}")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${f} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" header "${line}")
    vm_floor_of("${header}" to)
    vm_arrow("${from}" "${to}" "${f} includes ${header}")
  endforeach()
endforeach()

# Test doubles: only in `_fake` libraries or beside the floors.
set(doubles "test doubles stay out of the program")
file(STRINGS ${FAKES} fakes)
foreach(fake IN LISTS fakes)
  string(REPLACE " " ";" parts "${fake}")
  list(GET parts 0 target)
  list(GET parts 1 source)
  vm_floor_of("${source}" floor)
  if(NOT target MATCHES "_fake$" AND NOT floor STREQUAL "beside")
    message(NOTICE "layers: error: ${doubles}: library ${target} builds ${source}")
    list(APPEND failed "${doubles}")
  endif()
endforeach()

# Every library linking a library of a higher floor, or a test double when
# it is none itself.
file(STRINGS ${LINKS} links)
foreach(link IN LISTS links)
  string(REPLACE " " ";" parts "${link}")
  list(GET parts 0 link_from)
  list(GET parts 1 link_to)
  list(GET parts 2 target)
  list(GET parts 3 dep)
  vm_floor_of("${link_from}" from)
  vm_floor_of("${link_to}" to)
  vm_arrow("${from}" "${to}" "library ${target} links ${dep}")
  if((dep MATCHES "_fake$" OR to STREQUAL "beside") AND NOT target MATCHES "_fake$"
     AND NOT from STREQUAL "beside")
    message(NOTICE "layers: error: ${doubles}: library ${target} links ${dep}")
    list(APPEND failed "${doubles}")
  endif()
endforeach()

if(failed)
  list(REMOVE_DUPLICATES failed)
  list(JOIN failed "; " text)
  message(FATAL_ERROR "layers: broken: ${text}")
endif()
