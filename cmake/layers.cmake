# The floors of the tree, bottom first, checked on every build (and by the
# `layers` test). A folder named here and everything below it stands on that
# floor, unless a deeper folder is named on a floor of its own
# (internal/logging/setup stands above internal/logging). The rule follows
# from the order: a lower floor never reaches a higher one, neither by an
# `#include "..."` line in a source or header nor by a library linking a
# library of the other floor; arrows within a floor and down are free. Every
# source under internal/ and app/ stands on a floor or in a folder beside the
# floors. Always checked too: test doubles live only in `_fake` libraries
# (and the internal/testing helpers), and no other library links those.
#
# Each floor: <name>|<folders, separated by spaces>
set(VELMORANT_FLOORS
    "base|internal/util"
    "log and records|internal/logging internal/domain"
    "platform|internal/platform internal/platform/webview/net"
    "stored data and archives|internal/storage internal/config internal/secrets internal/logging/setup internal/zip"
    "scan and backup|internal/scan internal/origin internal/backup"
    "matching|internal/match"
    "self-update|internal/releases internal/updater internal/updatesplash"
    "features|internal/library internal/meta internal/stores internal/cleanup internal/clibackup internal/watcher internal/gamerun internal/winutil internal/playtime internal/launcher internal/hotkey internal/switchmtp internal/switchsaves internal/audio internal/bluetooth internal/controller internal/display internal/power internal/tvdetect internal/wol internal/sunshine"
    "window|internal/platform/webview internal/tray"
    "shell mode|internal/shellmode internal/autologin"
    "program|app")

# Folders beside the floors: the test helpers, which tests of any floor use
# and which no library of the program links (the test-doubles rule).
set(VELMORANT_BESIDE_FLOORS internal/testing)

# The sources outside internal/platform that may include host headers
# (POSIX, GLib, GTK, X11, <filesystem>) or call host functions (POSIX and
# Linux calls, the list in cmake/check_layers.cmake), each with why:
# "<file or folder>|<why>". Tests and their helpers are not held to the rule
# (cmake/check_layers.cmake); an entry that no longer includes a host header
# nor calls a host function fails the check.
set(VELMORANT_HOST_EXCEPTIONS
    "app/watchdog/child_linux.cpp|the watchdog's process loop: start, wait without reaping, signal"
    "internal/updatesplash/run.cpp|the splash window: GTK main loop and the wait for the old instance"
    "internal/updatesplash/splash.cpp|the splash window: drawn with cairo and Pango"
    "internal/updatesplash/splash.h|the splash window: drawn with cairo and Pango"
    "internal/updatesplash/splash_standin.cpp|the splash window's stand-in program (GTK)"
    "app/e2e|the test build: its machine and its fake streaming host are set up on the host"
    "internal/logging/log.cpp|below the platform floor, which logs through it: each log line is one write(2) of its own")

# Headers that only the sources named may include (tests and their helpers
# aside): "<header>|<sources, separated by spaces>[|<class>]"; with a class,
# no other source of the header's folder takes it by reference either. The
# application object is reached by the binding alone (the object, the entry
# and the table of bound operations, with its header); the features are
# handed what they use.
set(VELMORANT_CLOSE_APP_HEADER ON)
# The machine's test seam: tests and the test helpers that set a machine up.
set(VELMORANT_CLOSED_HEADERS
    "internal/platform/machine/test_seam.h|internal/platform/machine/current.cpp internal/testing/wine_prefix.cpp")
if(VELMORANT_CLOSE_APP_HEADER)
  list(APPEND VELMORANT_CLOSED_HEADERS "app/app.h|app/app.cpp app/program.cpp app/bound_ops.cpp|App")
endif()

# The sources outside internal/platform that may name the process-wide
# machine (platform::Current), each with why: "<file or folder>|<why>". The
# rest of the program is handed the machine (a `const platform::Machine&` for
# one call, a `platform::MachineSource` for a part that lives long); tests
# and their helpers set theirs up. An entry that no longer names it fails the
# check.
set(VELMORANT_MACHINE_PLACES
    "app/services.cpp|the composition root: hands the machine to the services it builds"
    "app/program.cpp|the entry: loads the settings through the machine before anything is built"
    "app/process_modes.cpp|the command-line modes, put together from the entry"
    "app/e2e|the test build: its machine is set up as the tests set theirs")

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
set(VM_LAYER_FLOORS ${CMAKE_BINARY_DIR}/layers/floors.txt)
set(VM_LAYER_FAKES ${CMAKE_BINARY_DIR}/layers/fakes.txt)
set(VM_LAYER_HOST ${CMAKE_BINARY_DIR}/layers/host.txt)
set(VM_LAYER_CLOSED ${CMAKE_BINARY_DIR}/layers/closed.txt)
set(VM_LAYER_MACHINE ${CMAKE_BINARY_DIR}/layers/machine.txt)
list(JOIN VELMORANT_HOST_EXCEPTIONS "\n" host_text)
file(WRITE ${VM_LAYER_HOST} "${host_text}\n")
list(JOIN VELMORANT_CLOSED_HEADERS "\n" closed_text)
file(WRITE ${VM_LAYER_CLOSED} "${closed_text}\n")
list(JOIN VELMORANT_MACHINE_PLACES "\n" machine_text)
file(WRITE ${VM_LAYER_MACHINE} "${machine_text}\n")
vm_write_layer_links(${VM_LAYER_LINKS} ${VM_LAYER_FAKES})
set(floor_lines ${VELMORANT_FLOORS})
foreach(folder IN LISTS VELMORANT_BESIDE_FLOORS)
  list(APPEND floor_lines "beside|${folder}")
endforeach()
list(JOIN floor_lines "\n" floor_text)
file(WRITE ${VM_LAYER_FLOORS} "${floor_text}\n")
set(VM_LAYER_ARGS -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DLINKS=${VM_LAYER_LINKS} -DFLOORS=${VM_LAYER_FLOORS}
    -DFAKES=${VM_LAYER_FAKES} -DHOST=${VM_LAYER_HOST} -DCLOSED=${VM_LAYER_CLOSED}
    -DMACHINE=${VM_LAYER_MACHINE}
    -P ${CMAKE_SOURCE_DIR}/cmake/check_layers.cmake)
add_custom_target(check_layers ALL COMMAND ${CMAKE_COMMAND} ${VM_LAYER_ARGS}
                  COMMENT "Checking the package layers" VERBATIM)
add_test(NAME layers COMMAND ${CMAKE_COMMAND} ${VM_LAYER_ARGS})
# The check itself over small trees with arrows that break the floors.
add_test(NAME layers_check_test
         COMMAND ${CMAKE_COMMAND} -DCHECK=${CMAKE_SOURCE_DIR}/cmake/check_layers.cmake
                 -DWORK=${CMAKE_BINARY_DIR}/layers/cases -P ${CMAKE_SOURCE_DIR}/cmake/check_layers_test.cmake)
