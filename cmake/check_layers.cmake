# Checks the floors of the tree (their order and meaning: cmake/layers.cmake).
#
#   cmake -DSOURCE_DIR=<root> -DFLOORS=<floors.txt> -DLINKS=<links.txt> -DFAKES=<fakes.txt>
#         -DHOST=<host.txt> [-DCLOSED=<closed.txt>] [-DMACHINE=<machine.txt>]
#         -P check_layers.cmake
#
# floors.txt: one floor a line, bottom first, "<name>|<folders separated by
# spaces>", and "beside|<folder>" for a folder beside the floors. links.txt:
# "<library folder> <linked library folder> <library> <linked library>" a
# line. fakes.txt: "<library> <source>" a line for every source whose name
# says "fake". host.txt: "<file or folder>|<why>" a line, the sources
# outside internal/platform that may still include host headers or call
# host functions. closed.txt (optional): "<header>|<sources separated by
# spaces>[|<class>]" a line, a header that only the sources named may
# include; with a class, no other source of the header's folder takes that
# class by reference either (the named sources' own headers may).
# machine.txt (optional): "<file or folder>|<why>" a line, the sources
# outside internal/platform that may name the process-wide machine
# (platform::Current); every other part is handed the machine.
#
# Prints every arrow that reaches up a floor, every source that stands on no
# floor, every test double in the program, every source outside
# internal/platform that includes a host header (POSIX, GLib, GTK, X11 or
# <filesystem>) or calls a host function (POSIX or Linux, see
# host_call_regex) without a declared exception, and every source that
# includes a closed header it is not named for (or takes its class), every
# source outside internal/platform that names platform::Current without a
# declared place, with the file or library that breaks the rule; exits non-zero when there is one. Tests and their
# helpers (`_test.cpp`, `_fixture.h`, `test_*`, sources named "fake", the
# folders beside the floors) build their fixtures on the host and on the
# whole program, and are not held to the host, closed-header and machine
# rules.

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

# Sets `out` to whether a use that source `f` makes (`found` true) is
# undeclared: no declared place (`<declared><path>` defined) holds `f`. A
# place that holds it is marked as used (`<used><path>`) at the top of the
# script. A macro: it runs in the function that checks the source, whose
# parent is the top.
macro(vm_undeclared found declared used f out)
  set(${out} FALSE)
  if(${found})
    vm_deepest_named(${declared} "${f}" vm_place)
    if(vm_place STREQUAL "")
      set(${out} TRUE)
    else()
      set("${used}${vm_place}" 1 PARENT_SCOPE)
    endif()
  endif()
endmacro()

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

# The host functions: POSIX and Linux calls, which a source can reach through
# a standard header as well (libstdc++'s headers bring <unistd.h> and
# <pthread.h> along), so the includes alone do not show them. The names
# that only the host uses are found as calls in any spelling ("geteuid()",
# "::geteuid()"), but not as members ("x.fork()", "p->fork()") or in another
# namespace ("fs::readlink("); the names that our own functions and methods
# carry too (open, read, stat, kill, ...) only as calls into the global
# namespace ("::stat("), which is how a host call is spelt here. The C and
# C++ standard library (std::getenv, std::fopen) is not among them.
set(host_call_names
    "geteuid|getuid|getegid|getgid|getpid|getppid|getsid|setsid|setpgid|killpg|fork|vfork|execv|execve|execvp|execvpe|execl|execlp|posix_spawn|posix_spawnp|waitpid|waitid|opendir|fdopendir|readdir|closedir|openat|fstatat|unlinkat|renameat|mkdirat|lstat|fstat|statx|statvfs|fstatvfs|readlink|realpath|symlink|fsync|fdatasync|ftruncate|utimensat|mmap|munmap|ioctl|pipe2|dup2|dup3|getrandom|inotify_init|inotify_init1|inotify_add_watch|inotify_rm_watch|epoll_create|epoll_create1|epoll_ctl|epoll_wait|eventfd|sigaction|setenv|unsetenv|getpwuid|getpwnam|getpwuid_r|getpwnam_r|uname|sysconf|dlopen|dlsym|getifaddrs|getaddrinfo|prctl|usleep|nanosleep")
set(host_global_call_names
    "open|close|read|write|pread|pwrite|lseek|stat|access|unlink|rename|mkdir|rmdir|chmod|chown|link|truncate|chdir|getcwd|kill|signal|pipe|dup|poll|select|socket|connect|bind|listen|accept|send|recv|sendto|recvfrom|sleep")
set(host_call_regex "(^|[^A-Za-z0-9_.>:])(::)?(${host_call_names})[ \t]*\\(")
set(host_global_call_regex "(^|[^A-Za-z0-9_])::(${host_global_call_names})[ \t]*\\(")

# The declared exceptions: VM_HOST_EXCEPTION_<path> holds why.
file(STRINGS ${HOST} host_lines)
set(host_exceptions "")
foreach(line IN LISTS host_lines)
  vm_split_bar("${line}" "host exception" path why)
  set("VM_HOST_EXCEPTION_${path}" 1)
  list(APPEND host_exceptions "${path}")
endforeach()

# Sets `out` to whether source `f` (on floor `floor`) is a test, a test
# helper or stands beside the floors.
function(vm_test_source f floor out)
  get_filename_component(name "${f}" NAME)
  if(floor STREQUAL "beside" OR name MATCHES "(_test\\.cpp|_fixture\\.h)$" OR name MATCHES "^test_"
     OR name MATCHES "fake")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Reports every host header that source `f` (on floor `floor`) includes and
# every host function it calls, outside internal/platform and outside a
# declared exception.
function(vm_host_use f floor)
  vm_test_source("${f}" "${floor}" test)
  if(f MATCHES "^internal/platform/" OR test)
    return()
  endif()
  file(STRINGS ${SOURCE_DIR}/${f} includes REGEX "^[ \t]*#[ \t]*include[ \t]*<")
  set(uses "")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[^<]*<([^>]*)>.*$" "\\1" header "${line}")
    if(header MATCHES "${host_header_regex}")
      list(APPEND uses "includes <${header}>")
    endif()
  endforeach()
  # A line that file(STRINGS) splits at a ";" is looked at piece by piece;
  # what follows "//" is a comment.
  file(STRINGS ${SOURCE_DIR}/${f} calls REGEX "${host_call_regex}|${host_global_call_regex}")
  foreach(line IN LISTS calls)
    string(REGEX REPLACE "//.*$" "" code "${line}")
    if(code MATCHES "${host_call_regex}")
      list(APPEND uses "calls ${CMAKE_MATCH_2}${CMAKE_MATCH_3}()")
    elseif(code MATCHES "${host_global_call_regex}")
      list(APPEND uses "calls ::${CMAKE_MATCH_2}()")
    endif()
  endforeach()
  vm_undeclared(uses VM_HOST_EXCEPTION_ VM_HOST_USED_ "${f}" report)
  if(NOT report)
    return()
  endif()
  set(rule "only internal/platform reaches the host")
  foreach(use IN LISTS uses)
    message(NOTICE "layers: error: ${rule}: ${f} ${use}")
  endforeach()
  list(APPEND failed "${rule}")
  set(failed "${failed}" PARENT_SCOPE)
endfunction()

# The closed headers: VM_CLOSED_<header> lists the sources that may include it.
set(closed_headers "")
if(DEFINED CLOSED)
  file(STRINGS ${CLOSED} closed_lines)
  foreach(line IN LISTS closed_lines)
    vm_split_bar("${line}" "closed header" header includers)
    set(class "")
    string(FIND "${includers}" "|" bar)
    if(bar GREATER_EQUAL 0)
      math(EXPR rest "${bar} + 1")
      string(SUBSTRING "${includers}" ${rest} -1 class)
      string(SUBSTRING "${includers}" 0 ${bar} includers)
    endif()
    string(REPLACE " " ";" includers "${includers}")
    list(REMOVE_ITEM includers "")
    set("VM_CLOSED_${header}" "${includers}")
    list(APPEND closed_headers "${header}")
    if(NOT class STREQUAL "")
      set("VM_CLOSED_CLASS_${header}" "${class}")
    endif()
  endforeach()
endif()

# Reports an include of closed header `header` by source `f` (on floor
# `floor`) that is not named for it.
function(vm_closed_include f floor header)
  if(NOT DEFINED "VM_CLOSED_${header}" OR f STREQUAL header)
    return()
  endif()
  vm_test_source("${f}" "${floor}" test)
  if(test OR f IN_LIST VM_CLOSED_${header})
    return()
  endif()
  list(JOIN "VM_CLOSED_${header}" ", " who)
  set(rule "${header} is included only by ${who}")
  message(NOTICE "layers: error: ${rule}: ${f} includes it")
  list(APPEND failed "${rule}")
  set(failed "${failed}" PARENT_SCOPE)
endfunction()

# Reports source `f` (on floor `floor`) when it takes the class of closed
# header `header` by reference without being named for the header: a source
# in the header's folder that is not a test, not one of the named sources nor
# the header of one of them.
function(vm_closed_class f floor header)
  if(NOT DEFINED "VM_CLOSED_CLASS_${header}" OR f STREQUAL header)
    return()
  endif()
  get_filename_component(folder "${header}" DIRECTORY)
  string(LENGTH "${folder}/" prefix_length)
  string(SUBSTRING "${f}" 0 ${prefix_length} prefix)
  vm_test_source("${f}" "${floor}" test)
  if(test OR NOT prefix STREQUAL "${folder}/" OR f IN_LIST VM_CLOSED_${header})
    return()
  endif()
  string(REGEX REPLACE "\\.h$" ".cpp" own_source "${f}")
  if(own_source IN_LIST VM_CLOSED_${header})
    return()
  endif()
  set(class "${VM_CLOSED_CLASS_${header}}")
  file(STRINGS ${SOURCE_DIR}/${f} takes REGEX "(^|[^A-Za-z0-9_:])${class}[ \t]*&")
  if(NOT takes)
    return()
  endif()
  list(JOIN "VM_CLOSED_${header}" ", " who)
  set(rule "${class} of ${header} is taken only by ${who} and their headers")
  message(NOTICE "layers: error: ${rule}: ${f} takes it")
  list(APPEND failed "${rule}")
  set(failed "${failed}" PARENT_SCOPE)
endfunction()

# The places that may name the process-wide machine: VM_MACHINE_PLACE_<path>
# holds why.
set(machine_places "")
if(DEFINED MACHINE)
  file(STRINGS ${MACHINE} machine_lines)
  foreach(line IN LISTS machine_lines)
    vm_split_bar("${line}" "machine place" path why)
    set("VM_MACHINE_PLACE_${path}" 1)
    list(APPEND machine_places "${path}")
  endforeach()
endif()
set(machine_regex "(^|[^A-Za-z0-9_])platform::Current([^A-Za-z0-9_]|$)")

# Reports source `f` (on floor `floor`) when it names platform::Current (a
# call, or the function handed on as a machine source) outside
# internal/platform and outside a declared place. What follows "//" is a
# comment.
function(vm_machine_use f floor)
  if(NOT DEFINED MACHINE)
    return()
  endif()
  vm_test_source("${f}" "${floor}" test)
  if(f MATCHES "^internal/platform/" OR test)
    return()
  endif()
  file(STRINGS ${SOURCE_DIR}/${f} lines REGEX "platform::Current")
  set(names FALSE)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "//.*$" "" code "${line}")
    if(code MATCHES "${machine_regex}")
      set(names TRUE)
    endif()
  endforeach()
  vm_undeclared(names VM_MACHINE_PLACE_ VM_MACHINE_USED_ "${f}" report)
  if(NOT report)
    return()
  endif()
  set(rule "the machine is handed in, named only where the program is put together")
  message(NOTICE "layers: error: ${rule}: ${f} names platform::Current")
  list(APPEND failed "${rule}")
  set(failed "${failed}" PARENT_SCOPE)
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
    vm_closed_include("${f}" "${from}" "${header}")
  endforeach()
  foreach(header IN LISTS closed_headers)
    vm_closed_class("${f}" "${from}" "${header}")
  endforeach()
  vm_host_use("${f}" "${from}")
  vm_machine_use("${f}" "${from}")
endforeach()
foreach(exception IN LISTS host_exceptions)
  if(NOT DEFINED "VM_HOST_USED_${exception}")
    set(rule "every host exception is still needed")
    message(NOTICE "layers: error: ${rule}: ${exception} includes no host header and calls no host function (drop it from the list)")
    list(APPEND failed "${rule}")
  endif()
endforeach()

foreach(place IN LISTS machine_places)
  if(NOT DEFINED "VM_MACHINE_USED_${place}")
    set(rule "every place of the machine is still needed")
    message(NOTICE "layers: error: ${rule}: ${place} no longer names platform::Current (drop it from the list)")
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
