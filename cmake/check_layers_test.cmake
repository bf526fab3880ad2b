# Runs the floors check (check_layers.cmake) over small trees and compares
# its verdict and messages with what each case expects.
#
#   cmake -DCHECK=<check_layers.cmake> -DWORK=<scratch folder> -P check_layers_test.cmake
#
# Each case writes its own tree under WORK/<n>: FLOORS are floors.txt lines,
# FILES "<path>=<one line of content>", LINKS, FAKES, HOST, CLOSED and
# MACHINE lines of links.txt, fakes.txt, host.txt, closed.txt and
# machine.txt (no MACHINE: the check runs without that list); EXPECT is "pass" or "fail", and every OUTPUT text must appear in
# what the check prints.
cmake_policy(VERSION 3.25)

foreach(var CHECK WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_layers_test: ${var} is not set")
  endif()
endforeach()

set(case_number 0)
set(broken "")

function(layers_case)
  cmake_parse_arguments(C "" "NAME;EXPECT" "FLOORS;FILES;LINKS;FAKES;HOST;CLOSED;MACHINE;OUTPUT" ${ARGN})
  math(EXPR n "${case_number} + 1")
  set(case_number ${n} PARENT_SCOPE)
  set(dir ${WORK}/${n})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir}/tree)
  foreach(entry IN LISTS C_FILES)
    string(FIND "${entry}" "=" eq)
    string(SUBSTRING "${entry}" 0 ${eq} path)
    math(EXPR rest "${eq} + 1")
    string(SUBSTRING "${entry}" ${rest} -1 content)
    file(WRITE ${dir}/tree/${path} "${content}\n")
  endforeach()
  foreach(kind FLOORS LINKS FAKES HOST CLOSED)
    list(JOIN C_${kind} "\n" text)
    file(WRITE ${dir}/${kind}.txt "${text}\n")
  endforeach()
  set(machine "")
  if(DEFINED C_MACHINE)
    list(JOIN C_MACHINE "\n" text)
    file(WRITE ${dir}/MACHINE.txt "${text}\n")
    set(machine -DMACHINE=${dir}/MACHINE.txt)
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${dir}/tree -DFLOORS=${dir}/FLOORS.txt
            -DLINKS=${dir}/LINKS.txt -DFAKES=${dir}/FAKES.txt -DHOST=${dir}/HOST.txt
            -DCLOSED=${dir}/CLOSED.txt ${machine} -P ${CHECK}
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(APPEND out "${err}")
  set(problems "")
  if(C_EXPECT STREQUAL "pass" AND NOT code EQUAL 0)
    list(APPEND problems "the check failed")
  elseif(C_EXPECT STREQUAL "fail" AND code EQUAL 0)
    list(APPEND problems "the check passed")
  endif()
  foreach(want IN LISTS C_OUTPUT)
    string(FIND "${out}" "${want}" at)
    if(at LESS 0)
      list(APPEND problems "no \"${want}\"")
    endif()
  endforeach()
  if(problems)
    list(JOIN problems "; " text)
    message(NOTICE "check_layers_test: case ${n} \"${C_NAME}\": ${text}\n--- output:\n${out}")
    list(APPEND broken "${C_NAME}")
    set(broken "${broken}" PARENT_SCOPE)
  endif()
endfunction()

# Three floors, with the log facade below the platform and its set-up above.
set(three_floors
    "base|internal/util internal/log"
    "platform|internal/platform"
    "services|internal/log/setup internal/backup internal/match"
    "beside|internal/testing")

layers_case(NAME "arrows down and within a floor are free"
  FLOORS ${three_floors}
  FILES "internal/util/u.h=#pragma once"
        "internal/log/log.h=#include \"internal/util/u.h\""
        "internal/platform/fs/fs.cpp=#include \"internal/log/log.h\""
        "internal/platform/fs/fs.h=#include \"internal/platform/machine/machine.h\""
        "internal/platform/machine/machine.h=#include <string>"
        "internal/backup/b.cpp=#include \"internal/match/m.h\""
        "internal/match/m.h=#include \"internal/backup/b.h\""
        "internal/log/setup/setup.cpp=#include \"internal/platform/fs/fs.h\""
  LINKS "internal/platform/fs internal/log vm_fs vm_log"
        "internal/log/setup internal/platform/fs vm_logging vm_fs"
  EXPECT pass)

layers_case(NAME "an include up one floor fails and names the file"
  FLOORS ${three_floors}
  FILES "internal/log/log.cpp=#include \"internal/platform/fs/fs.h\""
        "internal/platform/fs/fs.h=#pragma once"
  EXPECT fail
  OUTPUT "layers: error: floor \"base\" reaches up to floor \"platform\": internal/log/log.cpp includes internal/platform/fs/fs.h"
         "layers: broken: floor \"base\" reaches up to floor \"platform\"")

layers_case(NAME "an include up two floors fails"
  FLOORS ${three_floors}
  FILES "internal/util/u.cpp=  #  include \"internal/backup/b.h\""
        "internal/backup/b.h=#pragma once"
  EXPECT fail
  OUTPUT "layers: error: floor \"base\" reaches up to floor \"services\": internal/util/u.cpp includes internal/backup/b.h")

layers_case(NAME "a deeper folder on a higher floor is still above its parent"
  FLOORS ${three_floors}
  FILES "internal/platform/fs/fs.cpp=#include \"internal/log/setup/setup.h\""
        "internal/log/setup/setup.h=#pragma once"
  EXPECT fail
  OUTPUT "layers: error: floor \"platform\" reaches up to floor \"services\": internal/platform/fs/fs.cpp includes internal/log/setup/setup.h")

layers_case(NAME "a library linking one of a higher floor fails"
  FLOORS ${three_floors}
  FILES "internal/util/u.h=#pragma once"
  LINKS "internal/platform/fs internal/log/setup vm_fs vm_logging"
  EXPECT fail
  OUTPUT "layers: error: floor \"platform\" reaches up to floor \"services\": library vm_fs links vm_logging")

layers_case(NAME "a source on no floor fails"
  FLOORS ${three_floors}
  FILES "internal/stray/s.cpp=#include \"internal/util/u.h\""
        "internal/util/u.h=#pragma once"
  EXPECT fail
  OUTPUT "layers: error: every source stands on a floor: internal/stray/s.cpp stands on none")

layers_case(NAME "test helpers beside the floors reach anywhere and are reached from tests"
  FLOORS ${three_floors}
  FILES "internal/testing/t.h=#include \"internal/backup/b.h\""
        "internal/backup/b.h=#pragma once"
        "internal/util/u_test.cpp=#include \"internal/testing/t.h\""
  LINKS "internal/testing internal/backup vm_testing vm_backup"
  EXPECT pass)

layers_case(NAME "test doubles stay in _fake libraries"
  FLOORS ${three_floors}
  FILES "internal/platform/fs/fs.cpp=#pragma once"
  LINKS "internal/backup internal/platform/fs vm_backup vm_fs_fake"
        "internal/backup internal/testing vm_backup vm_testing"
        "internal/platform/fs internal/platform/fs vm_fs_fake vm_fs"
  FAKES "vm_fs internal/platform/fs/fs_fake.cpp"
        "vm_fs_fake internal/platform/fs/fs_fake.cpp"
  EXPECT fail
  OUTPUT "layers: error: test doubles stay out of the program: library vm_fs builds internal/platform/fs/fs_fake.cpp"
         "layers: error: test doubles stay out of the program: library vm_backup links vm_fs_fake"
         "layers: error: test doubles stay out of the program: library vm_backup links vm_testing")

layers_case(NAME "host headers only in the platform, in tests and in declared exceptions"
  FLOORS ${three_floors}
  FILES "internal/platform/fs/fs.cpp=#include <unistd.h>"
        "internal/platform/fs/dir.cpp=#include <filesystem>"
        "internal/backup/b_test.cpp=#include <sys/stat.h>"
        "internal/backup/b_fixture.h=#include <filesystem>"
        "internal/backup/b_fake.cpp=#include <fcntl.h>"
        "internal/testing/t.cpp=#include <spawn.h>"
        "internal/match/splash.cpp=#include <gtk/gtk.h>"
        "internal/match/window/w.cpp=#include <gio/gio.h>"
        "internal/backup/b.cpp=#include <string>"
        "internal/backup/c.cpp=#include <cstdio>"
  HOST "internal/match/splash.cpp|the splash window"
       "internal/match/window|a window"
  EXPECT pass)

layers_case(NAME "a host header elsewhere fails and names the file and header"
  FLOORS ${three_floors}
  FILES "internal/backup/b.cpp=#include <unistd.h>"
        "internal/backup/c.h=  #  include <filesystem>"
        "internal/match/m.cpp=#include <glib.h>"
        "internal/match/n.cpp=#include <gtk/gtk.h>"
        "internal/log/l.cpp=#include <sys/types.h>"
        "internal/util/u.cpp=#include <X11/Xlib.h>"
  EXPECT fail
  OUTPUT "layers: error: only internal/platform reaches the host: internal/backup/b.cpp includes <unistd.h>"
         "layers: error: only internal/platform reaches the host: internal/backup/c.h includes <filesystem>"
         "layers: error: only internal/platform reaches the host: internal/match/m.cpp includes <glib.h>"
         "layers: error: only internal/platform reaches the host: internal/match/n.cpp includes <gtk/gtk.h>"
         "layers: error: only internal/platform reaches the host: internal/log/l.cpp includes <sys/types.h>"
         "layers: error: only internal/platform reaches the host: internal/util/u.cpp includes <X11/Xlib.h>"
         "layers: broken: only internal/platform reaches the host")

layers_case(NAME "an exception that is no longer needed fails"
  FLOORS ${three_floors}
  FILES "internal/backup/b.cpp=#include <string>"
  HOST "internal/backup/b.cpp|was a host reader"
  EXPECT fail
  OUTPUT "layers: error: every host exception is still needed: internal/backup/b.cpp includes no host header")

# (The one-line contents hold no ";": it would split the FILES list.)
layers_case(NAME "a host call that arrives through a standard header fails and names the file and call"
  FLOORS ${three_floors}
  FILES "internal/backup/b.cpp=#include <string>\nbool root() { return geteuid() == 0 }"
        "internal/backup/c.cpp=  pid_t p = ::getpid()"
        "internal/match/m.cpp=if (::stat(path.c_str(), &st) != 0) return false"
        "internal/match/n.h=inline int run() { return posix_spawn (&pid, a, nullptr, nullptr, v, e) }"
        "internal/log/l.cpp=while (::close(fd) != 0) {}"
        "internal/util/u.cpp=x = 1, ::kill(pid, SIGTERM)  // ends it"
  EXPECT fail
  OUTPUT "layers: error: only internal/platform reaches the host: internal/backup/b.cpp calls geteuid()"
         "layers: error: only internal/platform reaches the host: internal/backup/c.cpp calls ::getpid()"
         "layers: error: only internal/platform reaches the host: internal/match/m.cpp calls ::stat()"
         "layers: error: only internal/platform reaches the host: internal/match/n.h calls posix_spawn()"
         "layers: error: only internal/platform reaches the host: internal/log/l.cpp calls ::close()"
         "layers: error: only internal/platform reaches the host: internal/util/u.cpp calls ::kill()"
         "layers: broken: only internal/platform reaches the host")

layers_case(NAME "host calls in the platform, tests and exceptions pass, and so do our own functions of those names"
  FLOORS ${three_floors}
  FILES "internal/platform/fs/fs.cpp=int fd = ::open(p, O_RDONLY) + geteuid()"
        "internal/backup/b_test.cpp=EXPECT_EQ(::stat(p, &st), getuid())"
        "internal/testing/t.cpp=::kill(pid, SIGKILL)"
        "internal/match/splash.cpp=while (::poll(&p, 1, 100) < 0) {}"
        "internal/backup/b.cpp=f.open(path), p->fork(), fs::readlink(p), reopen(x), my_getpid(), read(i, v)"
        "internal/backup/c.cpp=std::optional<fs::FileInfo> stat(std::string_view path)"
        "internal/backup/d.cpp=// geteuid() and ::stat() are the platform's business"
        "internal/backup/e.cpp=const char* v = std::getenv(\"HOME\")"
  HOST "internal/match/splash.cpp|the splash window"
  EXPECT pass)

layers_case(NAME "a closed header included by a source not named for it fails"
  FLOORS "base|internal/util" "program|app" "beside|internal/testing"
  FILES "app/app.h=#include \"internal/util/u.h\""
        "app/app.cpp=#include \"app/app.h\""
        "app/program.cpp=#include \"app/app.h\""
        "app/bound_ops.cpp=#include \"app/app.h\""
        "app/app_scan.cpp=#include \"app/app.h\""
        "internal/util/u.h=#pragma once"
  CLOSED "app/app.h|app/app.cpp app/program.cpp app/bound_ops.cpp"
  EXPECT fail
  OUTPUT "layers: error: app/app.h is included only by app/app.cpp, app/program.cpp, app/bound_ops.cpp: app/app_scan.cpp includes it"
         "layers: broken: app/app.h is included only by")

layers_case(NAME "a closed header in its own sources and in tests passes, and other headers stay open"
  FLOORS "base|internal/util" "program|app" "beside|internal/testing"
  FILES "app/app.h=#include \"internal/util/u.h\""
        "app/app.cpp=#include \"app/app.h\""
        "app/app_scan_test.cpp=#include \"app/app.h\""
        "app/app_fixture.h=#include \"app/app.h\""
        "internal/testing/t.cpp=#include \"app/app.h\""
        "app/app_scan.cpp=#include \"app/services.h\""
        "app/services.h=#include \"internal/util/u.h\""
        "internal/util/u.h=#pragma once"
  CLOSED "app/app.h|app/app.cpp app/program.cpp app/bound_ops.cpp"
  EXPECT pass)

layers_case(NAME "a feature taking the closed header's class fails"
  FLOORS "base|internal/util" "program|app" "beside|internal/testing"
  FILES "app/app.h=#pragma once"
        "app/app.cpp=#include \"app/app.h\""
        "app/app_scan.cpp=Status scan(const App& app, int n)"
  CLOSED "app/app.h|app/app.cpp app/program.cpp app/bound_ops.cpp|App"
  EXPECT fail
  OUTPUT "layers: error: App of app/app.h is taken only by app/app.cpp, app/program.cpp, app/bound_ops.cpp and their headers: app/app_scan.cpp takes it")

layers_case(NAME "the closed header's class in its sources, their headers, tests and other folders passes"
  FLOORS "base|internal/util" "features|internal/tray" "program|app" "beside|internal/testing"
  FILES "app/app.h=#pragma once"
        "app/app.cpp=App& a = *this"
        "app/bound_ops.h=void BindAll(App& app)"
        "app/bound_ops.cpp=void BindAll(App& app) {}"
        "app/app_scan_test.cpp=void run(App& app)"
        "app/app_tray.cpp=tray::AppController& c; my::App& other; MyApp& mine"
        "internal/tray/t.h=struct App; void f(App& a)"
  CLOSED "app/app.h|app/app.cpp app/program.cpp app/bound_ops.cpp|App"
  EXPECT pass)

layers_case(NAME "without a closed header a feature may include the application object"
  FLOORS "base|internal/util" "program|app"
  FILES "app/app.h=#pragma once"
        "app/app_scan.cpp=#include \"app/app.h\""
  EXPECT pass)

layers_case(NAME "an exception kept for a host call alone is still needed"
  FLOORS ${three_floors}
  FILES "internal/backup/b.cpp=#include <string>\nvoid f() { ::write(2, s.data(), s.size()) }"
  HOST "internal/backup/b.cpp|one write a line"
  EXPECT pass)

layers_case(NAME "a feature that looks the machine up fails"
  FLOORS ${three_floors} "program|app"
  FILES "internal/backup/b.cpp=auto home = platform::Current()->UserHome()"
        "app/services.cpp=s.machine = platform::Current"
  MACHINE "app/services.cpp|the composition root"
  EXPECT fail
  OUTPUT "layers: error: the machine is handed in, named only where the program is put together: internal/backup/b.cpp names platform::Current")

layers_case(NAME "a feature handing the machine source on fails"
  FLOORS ${three_floors} "program|app"
  FILES "internal/backup/b.cpp=Engine e(cfg, db, save, {.machine = platform::Current})"
        "app/services.cpp=s.machine = platform::Current"
  MACHINE "app/services.cpp|the composition root"
  EXPECT fail
  OUTPUT "internal/backup/b.cpp names platform::Current")

layers_case(NAME "the machine named in its places, in platform, tests, helpers and comments passes"
  FLOORS ${three_floors} "program|app"
  FILES "app/services.cpp=s.machine = platform::Current"
        "internal/platform/process/p.cpp=auto m = platform::Current()"
        "internal/backup/b_test.cpp=f(*platform::Current())"
        "internal/backup/engine_fixture.h=EngineOptions{.machine = platform::Current}"
        "internal/testing/t.cpp=auto host = platform::Current()->HostPath(p)"
        "internal/backup/b.cpp=// not platform::Current(): handed in"
        "internal/match/m.cpp=auto e = platform::CurrentEnv(); x = myplatform::Current()"
  MACHINE "app/services.cpp|the composition root"
  EXPECT pass)

layers_case(NAME "a place of the machine that no longer names it fails"
  FLOORS ${three_floors} "program|app"
  FILES "app/services.cpp=s.machine = m"
  MACHINE "app/services.cpp|the composition root"
  EXPECT fail
  OUTPUT "layers: error: every place of the machine is still needed: app/services.cpp no longer names platform::Current")

if(broken)
  list(JOIN broken "; " text)
  message(FATAL_ERROR "check_layers_test: failed cases: ${text}")
endif()
message(NOTICE "check_layers_test: ${case_number} cases passed")
