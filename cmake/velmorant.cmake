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

# vm_library(<target> SOURCES <files...> DEPS <targets...>)
# Builds internal package <target> as a static library whose public headers
# are included as "internal/<pkg>/<file>.h" from the source root.
function(vm_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_compile_options(${target} PRIVATE ${VELMORANT_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
endfunction()

# vm_test(<name> SOURCES <files...> DEPS <targets...>)
# One test executable; CTest runs it with the source root as working folder.
function(vm_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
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
  add_executable(${name} ${ARG_SOURCES})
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
