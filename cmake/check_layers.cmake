# Checks the floors of the tree (their order and meaning: cmake/layers.cmake).
#
#   cmake -DSOURCE_DIR=<root> -DFLOORS=<floors.txt> -DLINKS=<links.txt> -DFAKES=<fakes.txt>
#         -DHOST=<host.txt> -P check_layers.cmake
#
# floors.txt: one floor a line, bottom first, "<name>|<folders separated by
# spaces>", and "beside|<folder>" for a folder beside the floors. links.txt:
# "<library folder> <linked library folder> <library> <linked library>" a
# line. fakes.txt: "<library> <source>" a line for every source whose name
# says "fake". host.txt: "<file or folder>|<why>" a line, the sources
# outside internal/platform that may still include host headers.
#
# Prints every arrow that reaches up a floor, every source that stands on no
# floor, every test double in the program and every source outside
# internal/platform that includes a host header (POSIX, GLib, GTK, X11 or
# <filesystem>) without a declared exception, with the file or library that
# breaks the rule; exits non-zero when there is one. Tests and their helpers
# (`_test.cpp`, `_fixture.h`, `test_*`, sources named "fake", the folders beside the
# floors) build their fixtures on the host and are not held to that rule.

cmake_policy(VERSION 3.25)

foreach(var SOURCE_DIR FLOORS LINKS FAKES HOST)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_layers: ${var} is not set")
  endif()
endforeach()

# The floors: VM_FLOOR_<folder> holds the floor's number (0 at the bottom) of
# every folder named, "beside" for a folder beside the floors;
# VM_FLOOR_NAME_<n> the floor's name. `roots` are the top folders named
# (internal, app), whose every source must stand somewhere.
# Splits "<head>|<tail>" into `head_out` and `tail_out`; a line without a
# head is malformed `what`.
function(vm_split_bar line what head_out tail_out)
  string(FIND "${line}" "|" bar)
  if(bar LESS 1)
    message(FATAL_ERROR "check_layers: malformed ${what} \"${line}\"")
  endif()
  string(SUBSTRING "${line}" 0 ${bar} head)
  math(EXPR rest "${bar} + 1")
  string(SUBSTRING "${line}" ${rest} -1 tail)
  set(${head_out} "${head}" PARENT_SCOPE)
  set(${tail_out} "${tail}" PARENT_SCOPE)
endfunction()

file(STRINGS ${FLOORS} floor_lines)
set(floor 0)
set(roots "")
foreach(line IN LISTS floor_lines)
  vm_split_bar("${line}" floor name folders)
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

# Sets `out` to the deepest folder holding `path` (a file or folder relative
# to the root, itself included) for which `<prefix><folder>` is defined, ""
# when there is none.
function(vm_deepest_named prefix path out)
  set(dir "${path}")
  while(NOT dir STREQUAL "")
    if(DEFINED "${prefix}${dir}")
      set(${out} "${dir}" PARENT_SCOPE)
      return()
    endif()
    get_filename_component(dir "${dir}" DIRECTORY)
  endwhile()
  set(${out} "" PARENT_SCOPE)
endfunction()

# Sets `out` to the floor of `path`: that of the deepest named folder holding
# it, "" when none does.
function(vm_floor_of path out)
  vm_deepest_named(VM_FLOOR_ "${path}" dir)
  if(dir STREQUAL "")
    set(${out} "" PARENT_SCOPE)
  else()
    set(${out} "${VM_FLOOR_${dir}}" PARENT_SCOPE)
  endif()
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

# The host headers: POSIX and Linux system headers, GLib, GIO, GTK, X11 and
# <filesystem>. The C and C++ standard headers are not among them.
set(host_header_regex
    "^(unistd|fcntl|spawn|dirent|poll|pwd|grp|termios|netdb|ifaddrs|dlfcn|pthread|semaphore|syslog|utime|glob|fnmatch|ftw|libgen|signal|glib|glib-object|gio/.*|glib/.*|gobject/.*|gtk/.*|gdk/.*|webkit2/.*|cairo|pango/.*|X11/.*|sys/.*|netinet/.*|arpa/.*|linux/.*|filesystem)(\\.h)?$")

# The declared exceptions: VM_HOST_EXCEPTION_<path> holds why.
file(STRINGS ${HOST} host_lines)
set(host_exceptions "")
foreach(line IN LISTS host_lines)
  vm_split_bar("${line}" "host exception" path why)
  set("VM_HOST_EXCEPTION_${path}" 1)
  list(APPEND host_exceptions "${path}")
endforeach()

# Reports every host header that source `f` (on floor `floor`) includes
# outside internal/platform and outside a declared exception.
function(vm_host_headers f floor)
  if(f MATCHES "^internal/platform/" OR floor STREQUAL "beside")
    return()
  endif()
  get_filename_component(name "${f}" NAME)
  if(name MATCHES "(_test\\.cpp|_fixture\\.h)$" OR name MATCHES "^test_" OR name MATCHES "fake")
    return()
  endif()
  file(STRINGS ${SOURCE_DIR}/${f} includes REGEX "^[ \t]*#[ \t]*include[ \t]*<")
  vm_deepest_named(VM_HOST_EXCEPTION_ "${f}" exception)
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[^<]*<([^>]*)>.*$" "\\1" header "${line}")
    if(NOT header MATCHES "${host_header_regex}")
      continue()
    endif()
    if(NOT exception STREQUAL "")
      set("VM_HOST_USED_${exception}" 1 PARENT_SCOPE)
      continue()
    endif()
    set(rule "only internal/platform reaches the host")
    message(NOTICE "layers: error: ${rule}: ${f} includes <${header}>")
    list(APPEND failed "${rule}")
    set(failed "${failed}" PARENT_SCOPE)
  endforeach()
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
  vm_host_headers("${f}" "${from}")
endforeach()
foreach(exception IN LISTS host_exceptions)
  if(NOT DEFINED "VM_HOST_USED_${exception}")
    set(rule "every host exception is still needed")
    message(NOTICE "layers: error: ${rule}: ${exception} includes no host header (drop it from the list)")
    list(APPEND failed "${rule}")
  endif()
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
