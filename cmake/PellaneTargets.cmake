# Helpers shared by the module folders.

# Installed layout. The programs find their script files, help pages, settings and
# logs beside themselves (the program home), so these live together in one folder;
# bin holds links to the programs. The machine registry file lives in
# <sysconfdir>/pellane of the prefix the install uses (cmake --install --prefix may
# choose another than the build); an installed program reads it from there, beside
# its program home, unless PELLANE_ETC names another folder.
set(PELLANE_INSTALL_HOME lib/pellane)
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(PELLANE_INSTALL_ETC ${CMAKE_INSTALL_FULL_SYSCONFDIR}/pellane)  # /etc/pellane
else()
  set(PELLANE_INSTALL_ETC ${CMAKE_INSTALL_SYSCONFDIR}/pellane)       # <prefix>/etc/pellane
endif()

# pell_install_program(<program>)
# Installs a program into the program home with a link in bin. Programs and the
# program home belong to the account that installs them (root), so the account that
# runs the services cannot change what it runs.
function(pell_install_program program)
  install(TARGETS ${program} RUNTIME DESTINATION ${PELLANE_INSTALL_HOME}
    PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  # The link names the prefix of the install itself (cmake --install --prefix may
  # choose another than the build).
  install(CODE "
    set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    file(MAKE_DIRECTORY \"\${root}/${CMAKE_INSTALL_BINDIR}\")
    file(CREATE_LINK \"../${PELLANE_INSTALL_HOME}/${program}\" \"\${root}/${CMAKE_INSTALL_BINDIR}/${program}\" SYMBOLIC)
    message(STATUS \"Installing: \${root}/${CMAKE_INSTALL_BINDIR}/${program} -> ../${PELLANE_INSTALL_HOME}/${program}\")
  ")
endfunction()

# pell_install_tool(<program> <name>)
# Installs a windowed program as pell_install_program does, with its help page
# HELPS/<program>CZ.html, a desktop entry named <name> and its icon
# (dist/icons/pellane-<program in lower case>.svg). The help page is also copied
# beside the built program, where its help button looks for it. A tool without its
# page, or a page that does not declare its UTF-8 charset, stops the configuration:
# its help would open nothing, or garbled text.
function(pell_install_tool program comment)
  string(TOLOWER ${program} id)
  set(help ${CMAKE_SOURCE_DIR}/HELPS/${program}CZ.html)
  if(NOT EXISTS ${help})
    message(FATAL_ERROR "${program} has no help page: write HELPS/${program}CZ.html")
  endif()
  file(READ ${help} page)
  if(NOT page MATCHES "<meta charset=\"utf-8\">")
    message(FATAL_ERROR "HELPS/${program}CZ.html does not declare <meta charset=\"utf-8\">")
  endif()
  pell_install_program(${program})
  configure_file(${help} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/HELPS/${program}CZ.html COPYONLY)
  install(FILES ${help} DESTINATION ${PELLANE_INSTALL_HOME}/HELPS)
  install(FILES ${CMAKE_SOURCE_DIR}/dist/icons/pellane-${id}.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  install(CODE "
    set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    set(TOOL_NAME \"${program}\")
    set(TOOL_COMMENT \"${comment}\")
    set(TOOL_EXEC \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\")
    set(TOOL_ICON \"pellane-${id}\")
    configure_file(\"${CMAKE_SOURCE_DIR}/dist/pellane-tool.desktop.in\"
      \"\${root}/${CMAKE_INSTALL_DATADIR}/applications/pellane-${id}.desktop\" @ONLY)
  ")
endfunction()

# pell_add_tests(<name> [ENGINES] LIBS <targets...>)
# Builds every tests/*.cpp of the calling folder into one GoogleTest program and
# registers each test case with CTest, so ctest -j runs them side by side.
# ENGINES: the program's PostgreSQL instances (PostgreSQL/*) share one private
# cluster, so they run as one CTest test, in one process.
function(pell_add_tests name)
  cmake_parse_arguments(ARG "ENGINES" "" "LIBS" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT test_sources)
    return()
  endif()
  add_executable(${name} ${test_sources})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    PELL_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
    PELL_BUILD_DIR="${CMAKE_BINARY_DIR}")
  if(ARG_ENGINES)
    target_link_libraries(${name} PRIVATE pelldbtesting)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-PostgreSQL/*"
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    add_test(NAME ${name}.PostgreSQL COMMAND ${name} --gtest_filter=PostgreSQL/*)
    set_tests_properties(${name}.PostgreSQL PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 1200)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
endfunction()

# pell_add_benchmark(<name> LIBS <targets...>)
# Builds tests/bench/*.cpp into a Google Benchmark program (not a CTest test).
function(pell_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  if(NOT benchmark_FOUND)
    return()
  endif()
  file(GLOB bench_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/bench/*.cpp)
  if(NOT bench_sources)
    return()
  endif()
  add_executable(${name} ${bench_sources})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# pell_tests_timeout(<seconds> <test names...>)
# A time limit for named tests of a pell_add_tests program: they are discovered
# when CTest runs, so the property is set by a file CTest reads after the list.
function(pell_tests_timeout seconds)
  string(MD5 id "${seconds};${ARGN}")
  set(file ${CMAKE_CURRENT_BINARY_DIR}/pell_timeouts_${id}.cmake)
  set(lines "")
  foreach(test IN LISTS ARGN)
    string(APPEND lines "set_tests_properties([==[${test}]==] PROPERTIES TIMEOUT ${seconds})\n")
  endforeach()
  file(WRITE ${file} "${lines}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# pell_add_fuzz_target(<name> LIBS <targets...>)
# tests/fuzz/<name>Fuzz.cpp of the calling folder defines LLVMFuzzerTestOneInput;
# tests/fuzz/<name>/ holds its seed corpus and the reproducers of faults found.
# With PELL_FUZZ the target is a libFuzzer program (clang, scripts/fuzz.sh);
# otherwise a small driver feeds it every file of the corpus, as the CTest test
# Fuzz.<name>.
function(pell_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  set(target fuzz_${name})
  set(source ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/${name}Fuzz.cpp)
  # The driver comes with pellfuzztesting when there is no libFuzzer.
  add_executable(${target} ${source})
  if(PELL_FUZZ)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  else()
    add_test(NAME Fuzz.${name} COMMAND ${target} ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/${name})
  endif()
  target_link_libraries(${target} PRIVATE pellfuzztesting ${ARG_LIBS})
endfunction()

# pell_stamp_version_info()
# Stamps every program of the build with its version information, the block that
# GetVersionInfo reads from a program file (lib/platform/VersionResource.h), so one
# program can show another's version. Called once at the end of the top-level
# CMakeLists, when every program exists. A program's FileDescription is its
# PELL_DESCRIPTION property (default: its name).
function(pell_stamp_version_info)
  set(dirs ${CMAKE_SOURCE_DIR})
  set(programs "")
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "EXECUTABLE")
        list(APPEND programs ${target})
      endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
  endwhile()
  set(PELL_FILE_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.0.0)
  foreach(PELL_PROGRAM IN LISTS programs)
    get_target_property(PELL_DESCRIPTION ${PELL_PROGRAM} PELL_DESCRIPTION)
    if(NOT PELL_DESCRIPTION)
      set(PELL_DESCRIPTION ${PELL_PROGRAM})
    endif()
    set(file ${CMAKE_BINARY_DIR}/versioninfo/${PELL_PROGRAM}.cpp)
    configure_file(${CMAKE_SOURCE_DIR}/cmake/VersionInfo.cpp.in ${file} @ONLY)
    target_sources(${PELL_PROGRAM} PRIVATE ${file})
  endforeach()
endfunction()
