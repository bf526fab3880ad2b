# The package layers, checked on every build: a rule forbids any arrow from
# the packages under one folder to those under another, where an arrow is an
# `#include "internal/..."` line in a source or header, or a library linking
# a library of the other folder. A broken rule that is switched on fails the
# build (and the `layers` test); one that is not yet switched on is reported
# as a warning until the code obeys it. Always on: test doubles live only in
# `_fake` libraries (and the internal/testing helpers), and no other library
# links those.
#
# Each rule: <name>|<from folder>|<to folder>|<on or off>
set(VELMORANT_LAYER_RULES
    "domain knows no platform|internal/domain|internal/platform|on"
    "util knows no platform|internal/util|internal/platform|on"
    "backup does not use matching|internal/backup|internal/match|on"
    "backup does not use the run monitor|internal/backup|internal/gamerun|on"
    "the command-line backup does not use the window framework|internal/clibackup|internal/platform/webview|on")

# Writes every library's direct links for the check script, one
# "<target folder> <linked target folder> <target> <linked target>" per line,
# and into `fakes_out` every source whose name says "fake" with its library,
# "<target> <source>" per line.
function(vm_write_layer_links out fakes_out)
  set(lines "")
  set(fakes "")
  set(dirs ${CMAKE_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(NOT type MATCHES "^(STATIC|OBJECT|SHARED)_LIBRARY$")
        continue()
      endif()
      file(RELATIVE_PATH from ${CMAKE_SOURCE_DIR} ${dir})
      get_target_property(sources ${target} SOURCES)
      foreach(source IN LISTS sources)
        get_filename_component(name ${source} NAME)
        if(name MATCHES "fake")
          string(APPEND fakes "${target} ${from}/${name}\n")
        endif()
      endforeach()
      get_target_property(links ${target} LINK_LIBRARIES)
      foreach(link IN LISTS links)
        if(TARGET ${link})
          get_target_property(imported ${link} IMPORTED)
          if(NOT imported)
            get_target_property(link_dir ${link} SOURCE_DIR)
            file(RELATIVE_PATH to ${CMAKE_SOURCE_DIR} ${link_dir})
            string(APPEND lines "${from} ${to} ${target} ${link}\n")
          endif()
        endif()
      endforeach()
    endforeach()
  endwhile()
  file(WRITE ${out} "${lines}")
  file(WRITE ${fakes_out} "${fakes}")
endfunction()

set(VM_LAYER_LINKS ${CMAKE_BINARY_DIR}/layers/links.txt)
set(VM_LAYER_RULES ${CMAKE_BINARY_DIR}/layers/rules.txt)
set(VM_LAYER_FAKES ${CMAKE_BINARY_DIR}/layers/fakes.txt)
vm_write_layer_links(${VM_LAYER_LINKS} ${VM_LAYER_FAKES})
list(JOIN VELMORANT_LAYER_RULES "\n" rule_lines)
file(WRITE ${VM_LAYER_RULES} "${rule_lines}\n")
set(VM_LAYER_ARGS -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DLINKS=${VM_LAYER_LINKS} -DRULES=${VM_LAYER_RULES}
    -DFAKES=${VM_LAYER_FAKES}
    -P ${CMAKE_SOURCE_DIR}/cmake/check_layers.cmake)
add_custom_target(check_layers ALL COMMAND ${CMAKE_COMMAND} ${VM_LAYER_ARGS}
                  COMMENT "Checking the package layers" VERBATIM)
add_test(NAME layers COMMAND ${CMAKE_COMMAND} ${VM_LAYER_ARGS})
