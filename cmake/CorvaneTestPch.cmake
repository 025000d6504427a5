# Precompiled headers for the test programs and, under clang, the Qt code
# (option CORVANE_TEST_PCH).
#
# Parsing GoogleTest's header took about a second of every test file's
# compile with gcc; with clang, whose test code compiles at -O0 in the
# sanitizer build, it was a third of each test file's compile, and Qt's
# headers half of a dialog test's.  So every test reuses one header compiled
# once: GoogleTest's, and under clang for a test whose files include Qt's
# headers GoogleTest's with Qt's; under clang the dialog libraries and
# programs whose files include Qt reuse one of Qt's headers (a third less
# compile time).  The Qt headers are the few the dialogs include most, not the
# whole module.  gcc takes no Qt header: it loads a header's whole image into
# every compile, which took about as long as parsing Qt's headers saved.
#
# A precompiled header serves only compiles with its own code-generation
# options: its hosts compile as the tests do (corvane_test_code_options), or
# as the libraries do.  A test compiled with other options sets
# DISABLE_PRECOMPILE_HEADERS.

option(CORVANE_TEST_PCH "Precompile GoogleTest's (and Qt's) headers for the test programs" ON)

# corvane_test_pch_host(<target> <header>... [LIBS ...]): a program that is
# never built, only its precompiled header, for the tests to reuse.
function(corvane_test_pch_host target)
  cmake_parse_arguments(H "" "" "LIBS" ${ARGN})
  set(main ${PROJECT_BINARY_DIR}/test_pch/${target}.cpp)
  file(CONFIGURE OUTPUT ${main} CONTENT "int main() { return 0; }\n")
  add_executable(${target} EXCLUDE_FROM_ALL ${main})
  target_link_libraries(${target} PRIVATE GTest::gtest ${H_LIBS})
  corvane_test_code_options(${target})
  target_precompile_headers(${target} PRIVATE ${H_UNPARSED_ARGUMENTS})
endfunction()

if(CORVANE_TEST_PCH)
  corvane_test_pch_host(corvane_test_pch <gtest/gtest.h>)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # The Qt headers the dialogs include most; QtTest stays out (its header
    # reads each test's own QT_TESTCASE_BUILDDIR).  Included first, Qt's
    # "slots" and "signals" would turn those names in our headers into macros
    # (a records test header has a "slots"): they go again, as our code has no
    # meta-object compiler to need them and Qt's headers use Q_SLOTS and
    # Q_SIGNALS.  "emit", which the dialog tests use, stays.
    find_package(Qt6 REQUIRED COMPONENTS Widgets)
    set(_qt_headers ${PROJECT_BINARY_DIR}/test_pch/corvane_qt_headers.h)
    file(CONFIGURE OUTPUT ${_qt_headers} CONTENT [[
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <QDialog>
#include <QPushButton>
#include <QLineEdit>
#include <QLabel>
#include <QComboBox>
#include <QTreeWidget>
#include <QMessageBox>
#undef slots
#undef signals
]])
    corvane_test_pch_host(corvane_qt_test_pch <gtest/gtest.h> ${_qt_headers}
                          LIBS Qt6::Widgets)
    # The same for the dialog libraries and programs, compiled as they are.
    set(_main ${PROJECT_BINARY_DIR}/test_pch/corvane_qt_pch.cpp)
    file(CONFIGURE OUTPUT ${_main} CONTENT "void corvane_qt_pch() {}\n")
    add_library(corvane_qt_pch STATIC EXCLUDE_FROM_ALL ${_main})
    target_link_libraries(corvane_qt_pch PRIVATE Qt6::Widgets)
    target_precompile_headers(corvane_qt_pch PRIVATE ${_qt_headers})
  endif()
endif()

# Whether <target> compiles against Qt Widgets: Qt6::Widgets among its link
# libraries or the usage requirements of those it links.
function(_corvane_compiles_with_qt target out)
  set(seen "")
  set(queue ${target})
  set(found FALSE)
  while(queue AND NOT found)
    list(POP_FRONT queue t)
    if(t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    if(t STREQUAL "Qt6::Widgets")
      set(found TRUE)
      break()
    endif()
    if(NOT TARGET ${t})
      continue()
    endif()
    if(t STREQUAL target)
      get_target_property(items ${t} LINK_LIBRARIES)
    else()
      get_target_property(items ${t} INTERFACE_LINK_LIBRARIES)
    endif()
    if(NOT items)
      continue()
    endif()
    foreach(item IN LISTS items)
      # Link-only items bring no headers; the others may sit in a generator
      # expression ($<LINK_LIBRARY:WHOLE_ARCHIVE,x>) or carry the directory
      # marker of a link made from another folder (x::@(...)).
      if(item MATCHES "^\\$<LINK_ONLY:")
        continue()
      endif()
      string(REGEX REPLACE "^\\$<LINK_LIBRARY:[^,]*,(.*)>$" "\\1" item "${item}")
      string(REGEX REPLACE "::@\\(.*\\)$" "" item "${item}")
      if(item MATCHES "^[A-Za-z0-9_:.+-]+$")
        list(APPEND queue ${item})
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Whether a source file of <target> includes a Qt header itself.
function(_corvane_includes_qt target out)
  set(found FALSE)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.(cpp|cc|cxx)$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir})
    if(EXISTS ${source})
      file(STRINGS ${source} qt REGEX "^#include <Q[A-Za-z/]+>" LIMIT_COUNT 1)
      if(qt)
        set(found TRUE)
        break()
      endif()
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Every target made in <dir> and the folders below it, into <out>.
function(_corvane_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _corvane_targets_below(${sub} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# corvane_use_test_pch(): gives each test program (corvane_add_test) its
# precompiled header (under clang with Qt's when its own sources include Qt's
# headers), and under clang each library or program whose own sources include
# Qt's headers Qt's; called once every target exists.
function(corvane_use_test_pch)
  if(NOT CORVANE_TEST_PCH)
    return()
  endif()
  if(TARGET corvane_qt_pch)
    get_property(tests GLOBAL PROPERTY CORVANE_TESTS)
    _corvane_targets_below(${PROJECT_SOURCE_DIR} targets)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      get_target_property(off ${target} DISABLE_PRECOMPILE_HEADERS)
      if(off OR target IN_LIST tests OR target MATCHES "_pch$"
         OR NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
        continue()
      endif()
      _corvane_compiles_with_qt(${target} qt)
      if(qt)
        _corvane_includes_qt(${target} qt)
      endif()
      if(qt)
        target_precompile_headers(${target} REUSE_FROM corvane_qt_pch)
      endif()
    endforeach()
  endif()
  get_property(tests GLOBAL PROPERTY CORVANE_TESTS)
  foreach(test IN LISTS tests)
    get_target_property(off ${test} DISABLE_PRECOMPILE_HEADERS)
    if(off)
      continue()
    endif()
    set(host corvane_test_pch)
    if(TARGET corvane_qt_test_pch)
      _corvane_compiles_with_qt(${test} qt)
      if(qt)
        _corvane_includes_qt(${test} qt)
      endif()
      if(qt)
        set(host corvane_qt_test_pch)
      endif()
    endif()
    target_precompile_headers(${test} REUSE_FROM ${host})
  endforeach()
endfunction()
