# Shared build helpers: every package is one static library built with the
# same warnings; every test file is one GoogleTest executable run by CTest.

set(VELMORANT_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers
    # g++ 12 reports false positives on std::variant/std::optional and, at -O3,
    # on std::string copies.
    -Wno-maybe-uninitialized -Wno-restrict)

if(VELMORANT_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

set(VELMORANT_LIBRARY_BATCH 4 CACHE STRING
    "How many sources of one library are compiled together as one unit (1: each alone)")
set(VELMORANT_TEST_BATCH 4 CACHE STRING
    "How many sources of one test are compiled together as one unit (1: each alone)")

# Writes the units of a target of several C++ sources: each unit includes up
# to `batch` of them, so that the headers they share are parsed, and the
# templates they all use (the standard library's, the JSON library's,
# GoogleTest's, the fixtures') are compiled and instrumented, once per unit
# instead of once per source. A unit names its sources by their path from the
# source root (found through the include path), so that it reads the same in
# every clone and the compiler cache serves a second clone too. Sources named
# in `alone` are compiled on their own (they carry compile definitions of
# their own), and so are generated and non-C++ sources. The sources of one
# unit share their file-local names, so two of them may not define the same
# one. Sets `out` to the sources to compile.
function(vm_units name out alone batch)
  set(sources ${ARGN})
  set(batched "")
  set(result "")
  foreach(src IN LISTS sources)
    get_filename_component(full ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    string(FIND "${full}" "${CMAKE_BINARY_DIR}/" inBuild)
    if(src IN_LIST alone OR NOT full MATCHES "\\.cpp$" OR inBuild EQUAL 0)
      list(APPEND result ${src})
    else()
      list(APPEND batched ${full})
    endif()
  endforeach()
  list(LENGTH batched n)
  if(n LESS 2 OR batch LESS 2)
    set(${out} ${sources} PARENT_SCOPE)
    return()
  endif()
  set(unit 0)
  set(text "")
  set(count 0)
  foreach(full IN LISTS batched)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${full})
    string(APPEND text "#include \"${rel}\"\n")
    math(EXPR count "${count} + 1")
    if(count EQUAL batch)
      set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}_units/unit_${unit}.cpp)
      file(CONFIGURE OUTPUT ${file} CONTENT "${text}")
      list(APPEND result ${file})
      math(EXPR unit "${unit} + 1")
      set(text "")
      set(count 0)
    endif()
  endforeach()
  if(count GREATER 0)
    set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}_units/unit_${unit}.cpp)
    file(CONFIGURE OUTPUT ${file} CONTENT "${text}")
    list(APPEND result ${file})
  endif()
  # The sources stay listed in the target, not compiled on their own, so that
  # tools still see them.
  set_source_files_properties(${batched} PROPERTIES HEADER_FILE_ONLY ON)
  set(${out} ${result} ${batched} PARENT_SCOPE)
endfunction()

# vm_library(<target> SOURCES <files...> DEPS <targets...> [ALONE <files...>])
# Builds internal package <target> as a static library whose public headers
# are included as "internal/<pkg>/<file>.h" from the source root. Its sources
# are compiled a few at a time as one unit (vm_units), except those named
# under ALONE.
function(vm_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;ALONE" ${ARGN})
  vm_units(${target} units "${ARG_ALONE}" ${VELMORANT_LIBRARY_BATCH} ${ARG_SOURCES})
  add_library(${target} STATIC ${units})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_compile_options(${target} PRIVATE ${VELMORANT_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
endfunction()

# vm_library_sources(<target> <files...>)
# Adds more sources to library <target>, compiled in units of their own like
# those vm_library was given.
function(vm_library_sources target)
  get_property(groups GLOBAL PROPERTY VM_SOURCE_GROUPS_${target})
  if(NOT groups)
    set(groups 0)
  endif()
  math(EXPR groups "${groups} + 1")
  set_property(GLOBAL PROPERTY VM_SOURCE_GROUPS_${target} ${groups})
  vm_units(${target}_${groups} units "" ${VELMORANT_LIBRARY_BATCH} ${ARGN})
  target_sources(${target} PRIVATE ${units})
endfunction()

# vm_test(<name> SOURCES <files...> DEPS <targets...> [ALONE <files...>])
# One test executable; CTest runs it with the source root as working folder.
# Its sources are compiled a few at a time as one unit (vm_units),
# except those named under ALONE.
function(vm_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;ALONE" ${ARGN})
  # Several people share one work tree: a test whose file is not written yet
  # is skipped with a warning, except under CI where it is an error.
  foreach(src IN LISTS ARG_SOURCES)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${src})
      if(DEFINED ENV{CI})
        message(FATAL_ERROR "${name}: missing test source ${src}")
      endif()
      message(WARNING "${name}: skipped, ${src} does not exist yet")
      return()
    endif()
  endforeach()
  vm_units(${name} units "${ARG_ALONE}" ${VELMORANT_TEST_BATCH} ${ARG_SOURCES})
  add_executable(${name} ${units})
  # The test sources themselves are compiled without optimisation in the debug
  # build: they are most of the build's compile time and little of its run time
  # (the code under test keeps the build's own level).
  target_compile_options(${name} PRIVATE ${VELMORANT_WARNINGS} $<$<CONFIG:Debug>:-O0>)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  # A test that hangs fails on its own, with its output, instead of holding
  # the whole run until the job's own limit.
  set_tests_properties(${name} PROPERTIES
    TIMEOUT 600
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    ENVIRONMENT "VELMORANT_SOURCE_DIR=${CMAKE_SOURCE_DIR};VELMORANT_BINARY_DIR=${CMAKE_BINARY_DIR};VELMORANT_HEADLESS=1;ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1")
endfunction()
