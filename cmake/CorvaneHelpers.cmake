# Shared build helpers.

# Adds every immediate sub-folder of the current folder that has a CMakeLists.txt,
# so that new deliverables need no edit of their parent.
macro(corvane_add_subfolders)
  file(GLOB _children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _children)
  foreach(_child IN LISTS _children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_child}/CMakeLists.txt)
      add_subdirectory(${_child})
    endif()
  endforeach()
endmacro()

# corvane_add_module(<target> SOURCES ... [LIBS ...])
# A CALL_EXTERNAL module: shared library lib<target>.so whose exported names are
# exactly the lines of the *.exports files in the current folder (C names, or
# C++ patterns such as "Encryption::*").  The linker version script enforces it;
# the export test compares the built file with the same list.
function(corvane_add_module target)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${target} SHARED ${M_SOURCES})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${target} PREFIX "lib")
  file(GLOB _export_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.exports)
  list(SORT _export_files)
  set(_c "")
  set(_cpp "")
  set(_all "")
  foreach(_f IN LISTS _export_files)
    file(STRINGS ${_f} _lines REGEX "^[^#]")
    foreach(_l IN LISTS _lines)
      string(STRIP "${_l}" _l)
      if(_l STREQUAL "")
        continue()
      endif()
      list(APPEND _all "${_l}")
      if(_l MATCHES "::" AND _l MATCHES "[*?]")
        # Unquoted: a glob over demangled names (quoted names match exactly).
        string(APPEND _cpp "      ${_l};\n")
      elseif(_l MATCHES "::")
        string(APPEND _cpp "      \"${_l}\";\n")
      else()
        string(APPEND _c "    ${_l};\n")
      endif()
    endforeach()
  endforeach()
  set(_script "{\n  global:\n${_c}")
  if(NOT _cpp STREQUAL "")
    string(APPEND _script "    extern \"C++\" {\n${_cpp}    };\n")
  endif()
  string(APPEND _script "  local: *;\n};\n")
  set(_vs ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  file(WRITE ${_vs} "${_script}")
  list(JOIN _all "\n" _list)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${target}.exportlist "${_list}\n")
  target_link_options(${target} PRIVATE "-Wl,--version-script=${_vs}" ${CORVANE_NO_UNDEFINED})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${_vs})
  if(M_LIBS)
    target_link_libraries(${target} PRIVATE ${M_LIBS})
  endif()
  set_property(GLOBAL APPEND PROPERTY CORVANE_MODULES "${target}")
endfunction()

# corvane_test_timeout(<seconds> <test>...): the tests' ctest time-out, given
# for the normal build on a small (2-core) machine that also runs other work.
# The sanitizer build runs the same tests up to about three times slower
# (instrumented code, test programs at -O0, a slower start of every process),
# so its time-outs are three times as long, and so are the race check's
# (ThreadSanitizer, scripts/tsan.sh).
function(corvane_test_timeout seconds)
  if(CORVANE_SANITIZE OR CORVANE_TSAN)
    math(EXPR seconds "${seconds} * 3")
  endif()
  set_tests_properties(${ARGN} PROPERTIES TIMEOUT ${seconds})
endfunction()

# corvane_test_runtime(<test>...): each test has a runtime folder of its own
# ($XDG_RUNTIME_DIR, <build>/xdg-runtime/<test>), readable by its owner
# alone, and a state folder ($XDG_STATE_HOME, <build>/xdg-state/<test>:
# what a scan saw on a lagging share client, SharesSeen.h, not the user's).  A library start whose data root gives no private temporary folder
# makes its own folder there, not in the system's temporary folder under the
# user's number, which every test of the run would share: one test's folder
# would be used by another beside it and left behind by whichever ended
# last.  Qt wants such a folder too (it refuses any other and makes one in
# the temporary folder, which nothing removes).  Asked twice for a test, it
# keeps the first.
function(corvane_test_runtime)
  foreach(test IN LISTS ARGN)
    get_property(environment TEST ${test} PROPERTY ENVIRONMENT)
    if(environment MATCHES "(^|;)XDG_RUNTIME_DIR=")
      continue()
    endif()
    set(runtime ${CMAKE_BINARY_DIR}/xdg-runtime/${test})
    set(state ${CMAKE_BINARY_DIR}/xdg-state/${test})
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "XDG_RUNTIME_DIR=${runtime}" "XDG_STATE_HOME=${state}")
    file(MAKE_DIRECTORY ${runtime} ${state})
    file(CHMOD ${runtime} ${state} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  endforeach()
endfunction()

# corvane_test_alone(<test>...): tests that must have the machine to
# themselves (they compare their times with another program's): CTest runs
# each with no other test beside it (RUN_SERIAL), and the test command runs
# them after the sanitizer build that otherwise goes on beside the normal
# tests (label "alone").
function(corvane_test_alone)
  set_tests_properties(${ARGN} PROPERTIES RUN_SERIAL TRUE)
  set_property(TEST ${ARGN} APPEND PROPERTY LABELS alone)
endfunction()

# corvane_test_code_options(<target>): how a test program's own code
# compiles; the precompiled headers' hosts (CorvaneTestPch.cmake) compile the
# same way, or the tests could not use their headers.
function(corvane_test_code_options target)
  if(CORVANE_FUZZ)
    # libFuzzer's coverage is for the fuzz programs; a test's own code needs
    # none (the library code it calls keeps it), and compiles faster without.
    target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
  if(CORVANE_SANITIZE OR CORVANE_FUZZ)
    # AddressSanitizer checks a test's own memory accesses through calls into
    # its runtime instead of code inlined at each access: the same checks, in
    # code that is rarely hot, and a smaller object that compiled in about a
    # twelfth less time.
    target_compile_options(${target} PRIVATE -fsanitize-address-outline-instrumentation)
  endif()
  # A test's own code compiles at -O0, the code it tests keeps its build's
  # level: test files are mostly fixtures, checks and GoogleTest's macros,
  # whose optimisation took over a third of their compile time (half with
  # sanitizers) and saved the tests little.
  target_compile_options(${target} PRIVATE -O0)
  if(NOT (CORVANE_SANITIZE OR CORVANE_FUZZ OR CORVANE_TSAN))
    # Nor does it carry debug information in the normal build: nothing reads
    # it there (a failing check names its file and line itself), and writing
    # the line tables of the tests' large -O0 objects cost gcc about a tenth
    # of their compile.  The sanitizer builds keep their line tables for the
    # stack traces of their reports.
    target_compile_options(${target} PRIVATE -g0)
  endif()
  if(CORVANE_TEST_PCH)
    # Qt's programs must be -fPIC; every test is, so that one header serves all.
    target_compile_options(${target} PRIVATE -fPIC)
  endif()
  if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # Batched, a test file is included into its batch's source, so gcc takes
    # each fixture it derives from a file-local (anonymous-namespace) class for
    # a header's type and warns that the test class "uses the anonymous
    # namespace".  Compiled file by file the same code is silent; the warning
    # says nothing of the tests themselves, so it is off for them alone.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# _corvane_test_suites(<out> <source>...): the GoogleTest suites the sources
# define (TEST, TEST_F, TEST_P), for the filters of a shared program.
function(_corvane_test_suites out)
  set(suites "")
  foreach(source IN LISTS ARGN)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    file(STRINGS ${source} lines REGEX "^[ \t]*(TYPED_)?TEST(_F|_P)?\\([ \t]*[A-Za-z0-9_]+[ \t]*,")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*(TYPED_)?TEST(_F|_P)?\\([ \t]*([A-Za-z0-9_]+).*$" "\\3" suite "${line}")
      list(APPEND suites ${suite})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES suites)
  set(${out} ${suites} PARENT_SCOPE)
endfunction()

# corvane_add_test(<name> SOURCES ... [LIBS ...] [XVFB] [PARTS <part> <filter>...] [IN <program>])
# One GoogleTest program registered with CTest.  XVFB runs it on a private Xvfb display.
# PARTS: a long program runs as several CTest entries side by side instead of
# one: <name>/<part> runs the tests its GoogleTest filter (positive patterns
# only) selects, and <name>/rest every test no part selects, so that each test
# runs once whatever the parts name.
# IN: the sources join the test program <program>, shared by the tests of a
# folder that link alike, and the entry <name> runs only the suites they
# define, in a process of its own as before.  Each test file compiled and
# linked into a program of its own cost both builds the parsing of the
# headers and a link (a 30 MB program in the sanitizer build) a file; shared,
# the files compile in batches and link once.  A suite defined by two members
# stops the configure, and the entry <program>/unclaimed fails when the
# program holds a test that no member's filter selects.
function(corvane_add_test name)
  cmake_parse_arguments(T "XVFB" "IN" "SOURCES;LIBS;PARTS" ${ARGN})
  if(T_IN)
    if(T_PARTS)
      message(FATAL_ERROR "${name}: PARTS and IN do not go together")
    endif()
    set(program ${T_IN})
    if(NOT TARGET ${program})
      add_executable(${program})
      target_link_libraries(${program} PRIVATE GTest::gtest GTest::gtest_main)
      corvane_test_code_options(${program})
      set_property(GLOBAL APPEND PROPERTY CORVANE_TESTS ${program})
      set_property(GLOBAL APPEND PROPERTY CORVANE_SHARED_TESTS ${program})
      # One batch: two members' file-local names or same-named classes then
      # clash at compile time instead of meeting silently in the link.
      set_target_properties(${program} PROPERTIES UNITY_BUILD_BATCH_SIZE 0)
    endif()
    set(sources "")
    foreach(source IN LISTS T_SOURCES)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
      list(APPEND sources ${source})
    endforeach()
    target_sources(${program} PRIVATE ${sources})
    # Each library once: one linked whole ($<LINK_LIBRARY:WHOLE_ARCHIVE,...>)
    # by two members would define its every symbol twice.
    get_property(linked GLOBAL PROPERTY CORVANE_LIBS_${program})
    foreach(lib IN LISTS T_LIBS)
      if(NOT lib IN_LIST linked)
        target_link_libraries(${program} PRIVATE ${lib})
        list(APPEND linked ${lib})
      endif()
    endforeach()
    set_property(GLOBAL PROPERTY CORVANE_LIBS_${program} ${linked})
    _corvane_test_suites(suites ${sources})
    if(NOT suites)
      message(FATAL_ERROR "${name}: no GoogleTest suite found in ${T_SOURCES}")
    endif()
    get_property(taken GLOBAL PROPERTY CORVANE_SUITES_${program})
    set(patterns "")
    foreach(suite IN LISTS suites)
      if(suite IN_LIST taken)
        message(FATAL_ERROR "${name}: suite ${suite} is defined by another test of ${program} as well")
      endif()
      # TEST_P's tests are named <instantiation>/<suite>.<test>/<parameter>,
      # TYPED_TEST's <suite>/<type>.<test>.
      list(APPEND patterns "${suite}.*" "*/${suite}.*" "${suite}/*")
    endforeach()
    set_property(GLOBAL APPEND PROPERTY CORVANE_SUITES_${program} ${suites})
    list(JOIN patterns ":" filter)
    set_property(GLOBAL APPEND PROPERTY CORVANE_FILTERS_${program} ${filter})
    # Building <name> still builds what its entry runs (build.sh build normal <name>).
    add_custom_target(${name})
    add_dependencies(${name} ${program})
  else()
    set(program ${name})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main ${T_LIBS})
    corvane_test_code_options(${name})
    # Its precompiled header (GoogleTest's, with Qt's for a Qt test) is chosen
    # once every target is known (corvane_use_test_pch).
    set_property(GLOBAL APPEND PROPERTY CORVANE_TESTS ${name})
  endif()
  if(T_XVFB)
    set(command ${PROJECT_SOURCE_DIR}/scripts/with_xvfb.py $<TARGET_FILE:${program}>)
  else()
    set(command $<TARGET_FILE:${program}>)
  endif()
  set(entries "")
  if(T_IN)
    add_test(NAME ${name} COMMAND ${command} --gtest_filter=${filter})
    set(entries ${name})
  elseif(T_PARTS)
    set(taken "")
    while(T_PARTS)
      list(POP_FRONT T_PARTS part filter)
      add_test(NAME ${name}/${part} COMMAND ${command} --gtest_filter=${filter})
      list(APPEND entries ${name}/${part})
      list(APPEND taken ${filter})
    endwhile()
    list(JOIN taken ":" taken)
    add_test(NAME ${name}/rest COMMAND ${command} --gtest_filter=-${taken})
    list(APPEND entries ${name}/rest)
  else()
    add_test(NAME ${name} COMMAND ${command})
    set(entries ${name})
  endif()
  corvane_test_timeout(600 ${entries})
  corvane_test_runtime(${entries})
  if(T_XVFB)
    # One display-using test at a time: X servers that start together can
    # collide on a display number.
    set_tests_properties(${entries} PROPERTIES RESOURCE_LOCK xvfb)
  endif()
  # For the properties set beside the call (corvane_qt_test, COST, ...).
  set(${name}_ENTRIES ${entries} PARENT_SCOPE)
endfunction()

# corvane_check_shared_tests(): for each shared test program, an entry that
# fails when the program holds a test no member selects (a suite defined
# through a macro of its own, say), which would otherwise never run.
function(corvane_check_shared_tests)
  get_property(programs GLOBAL PROPERTY CORVANE_SHARED_TESTS)
  foreach(program IN LISTS programs)
    get_property(filters GLOBAL PROPERTY CORVANE_FILTERS_${program})
    list(JOIN filters ":" filter)
    add_test(NAME ${program}/unclaimed
             COMMAND $<TARGET_FILE:${program}> --gtest_list_tests --gtest_filter=-${filter})
    # The list names each suite on a line of its own, ending in a dot.
    set_tests_properties(${program}/unclaimed PROPERTIES FAIL_REGULAR_EXPRESSION "[A-Za-z0-9_]\\.\n")
  endforeach()
endfunction()

# corvane_module_path(<test target> <module target>...): the test finds each
# module file through the macro <MODULE>_PATH (upper case), and the module is
# built before the test.
function(corvane_module_path test)
  foreach(m IN LISTS ARGN)
    string(TOUPPER ${m} M)
    target_compile_definitions(${test} PRIVATE ${M}_PATH="$<TARGET_FILE:${m}>")
    add_dependencies(${test} ${m})
  endforeach()
endfunction()

# corvane_add_fuzzer(<reader> SOURCES ... [LIBS ...])
# In a CORVANE_FUZZ build: the libFuzzer program fuzz_<reader> (in the build's
# fuzz/ folder), with the shared harness.  Its seed inputs are
# tests/fuzz/corpus/<reader>/, its dictionary tests/fuzz/dict/<reader>.dict
# when there is one; scripts/fuzz.sh runs every program listed here.
# Elsewhere it does nothing, so readers can declare their fuzzer beside them.
function(corvane_add_fuzzer reader)
  if(NOT CORVANE_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  set(target fuzz_${reader})
  add_executable(${target} ${F_SOURCES})
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${target} PRIVATE fuzz_harness ${F_LIBS})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
  add_dependencies(fuzz_all ${target})
  set_property(GLOBAL APPEND PROPERTY CORVANE_FUZZERS "${reader}")
endfunction()
