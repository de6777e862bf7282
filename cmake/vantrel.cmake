# vantrel_library(NAME <target> [DEPS <targets...>] [PUBLIC_DEPS <targets...>]
#                 [TEST_DEPS <targets...>] [PCH <headers...>] [DESKTOP_TESTS_ALWAYS]
#                 [TESTS_LEFT_OUT <file names...>])
#
# Builds every *.cpp of the calling folder (not main.cpp) into a static library,
# and its tests with vantrel_tests (below). PCH names the heavy headers most of
# the folder's sources include (nlohmann-json, GTK, WebKit): the library and its
# test programs read them once, precompiled (see vantrel_pch).
# DESKTOP_TESTS_ALWAYS: the folder's desktop tests need no program, shell or
# page, so a VANTREL_UNIT_ONLY build (the sanitizer build) makes them too.
# TESTS_LEFT_OUT names test files of tests/ that this configuration neither
# builds nor registers, because what they need is not built into it.
function(vantrel_library)
  cmake_parse_arguments(VL "DESKTOP_TESTS_ALWAYS" "NAME"
    "DEPS;PUBLIC_DEPS;TEST_DEPS;PCH;TESTS_LEFT_OUT" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  if(srcs)
    add_library(${VL_NAME} STATIC ${srcs})
    target_include_directories(${VL_NAME} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${VL_NAME} PUBLIC ${VL_PUBLIC_DEPS} Threads::Threads PRIVATE ${VL_DEPS})
    vantrel_pch(${VL_NAME} ${VL_PCH})
    if(VANTREL_FUZZ)
      # Coverage for the fuzz targets; the unit tests of this build run it too.
      target_compile_options(${VL_NAME} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
  else()
    add_library(${VL_NAME} INTERFACE)
    target_include_directories(${VL_NAME} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${VL_NAME} INTERFACE ${VL_PUBLIC_DEPS} ${VL_DEPS})
  endif()
  set(desktop_always)
  if(VL_DESKTOP_TESTS_ALWAYS)
    set(desktop_always DESKTOP_TESTS_ALWAYS)
  endif()
  vantrel_tests(TARGET ${VL_NAME} DIR ${CMAKE_CURRENT_SOURCE_DIR}/tests DEPS ${VL_TEST_DEPS}
    PCH ${VL_PCH} ${desktop_always} LEFT_OUT ${VL_TESTS_LEFT_OUT})
endfunction()

# vantrel_tests(TARGET <lib> DIR <folder> [DEPS <targets...>] [PCH <headers...>]
#               [DESKTOP_TESTS_ALWAYS] [LEFT_OUT <file names...>])
#
# The tests of a library, by the end of their file name:
#   *_desktop_test.cpp -> CTest label "desktop" (runs inside scripts/desktop-session)
#   *_e2e_test.cpp     -> CTest label "e2e"
#   other *_test.cpp   -> CTest label "unit" (needs nothing running)
# The files of one label make one test program, <lib>_<label>_tests, linked once;
# each file stays one CTest of its own, <lib>_<file>, which runs only that
# file's tests in a process of its own (--vantrel-file). *_support.cpp files are
# helpers of these tests, one library <lib>_test_helpers that other folders'
# tests may list in their DEPS. Tests run with the source root in
# VANTREL_SOURCE_DIR and the build root in VANTREL_BUILD_DIR. With
# VANTREL_UNIT_ONLY only the unit tests are made (and the desktop tests of a
# library marked DESKTOP_TESTS_ALWAYS); without VANTREL_TESTS only the helpers,
# made when a benchmark needs them. LEFT_OUT test files are not made at all
# (see TESTS_LEFT_OUT of vantrel_library).
function(vantrel_tests)
  cmake_parse_arguments(VT "DESKTOP_TESTS_ALWAYS" "TARGET;DIR" "DEPS;PCH;LEFT_OUT" ${ARGN})
  if(NOT VANTREL_TESTS AND NOT VANTREL_BENCH)
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${VT_DIR}/*_test.cpp)
  foreach(name IN LISTS VT_LEFT_OUT)
    if(NOT EXISTS ${VT_DIR}/${name})
      message(FATAL_ERROR "${VT_TARGET}: no test file ${name} to leave out in ${VT_DIR}")
    endif()
    list(REMOVE_ITEM tests ${VT_DIR}/${name})
  endforeach()
  file(GLOB helpers CONFIGURE_DEPENDS ${VT_DIR}/*_support.cpp)
  if(VANTREL_TESTS)
    set(deps ${VT_TARGET} ${VT_DEPS} vantrel_test_main)
    set(only_when_used)
  else()
    set(deps ${VT_TARGET} ${VT_DEPS} vantrel_test_support GTest::gtest GTest::gmock)
    set(only_when_used EXCLUDE_FROM_ALL)
  endif()
  if(helpers)
    add_library(${VT_TARGET}_test_helpers STATIC ${only_when_used} ${helpers})
    target_include_directories(${VT_TARGET}_test_helpers PUBLIC ${CMAKE_SOURCE_DIR} ${VT_DIR})
    target_link_libraries(${VT_TARGET}_test_helpers PUBLIC ${deps})
    vantrel_test_code(${VT_TARGET}_test_helpers)
    set(deps ${VT_TARGET}_test_helpers)
  endif()
  if(NOT VANTREL_TESTS)
    return()
  endif()
  set(labels unit desktop e2e)
  if(VANTREL_UNIT_ONLY)
    set(labels unit)
    if(VT_DESKTOP_TESTS_ALWAYS)
      list(APPEND labels desktop)
    endif()
  endif()
  foreach(label IN LISTS labels)
    set(files)
    foreach(t IN LISTS tests)
      get_filename_component(base ${t} NAME_WE)
      if(base MATCHES "_desktop_test$")
        set(of desktop)
      elseif(base MATCHES "_e2e_test$")
        set(of e2e)
      else()
        set(of unit)
      endif()
      if(of STREQUAL label)
        list(APPEND files ${t})
      endif()
    endforeach()
    if(NOT files)
      continue()
    endif()
    if(VT_TARGET MATCHES "_${label}$")
      set(exe ${VT_TARGET}_tests)
    else()
      set(exe ${VT_TARGET}_${label}_tests)
    endif()
    add_executable(${exe} ${files})
    target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR} ${VT_DIR})
    target_link_libraries(${exe} PRIVATE ${deps})
    vantrel_test_code(${exe})
    if(VT_PCH)
      # GoogleTest alone costs less to read in each file than a precompiled
      # header costs to make (and hundreds of megabytes to keep).
      vantrel_pch(${exe} <gtest/gtest.h> ${VT_PCH})
    endif()
    foreach(t IN LISTS files)
      get_filename_component(base ${t} NAME_WE)
      get_filename_component(name ${t} NAME)
      # The limit only stops a hung file: the media tests, which decode real
      # footage, took over ten minutes beside three other runs on a crowded machine.
      add_test(NAME ${VT_TARGET}_${base} COMMAND ${exe} --vantrel-file=${name})
      set_tests_properties(${VT_TARGET}_${base} PROPERTIES LABELS ${label} TIMEOUT 1500
        ENVIRONMENT "VANTREL_SOURCE_DIR=${CMAKE_SOURCE_DIR};VANTREL_BUILD_DIR=${CMAKE_BINARY_DIR}")
    endforeach()
  endforeach()
endfunction()

# A target of test code: it knows the source and build roots, and it is not
# optimised (the code under test is): that halves its compile time.
function(vantrel_test_code target)
  target_compile_definitions(${target} PRIVATE
    VANTREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VANTREL_BUILD_DIR="${CMAKE_BINARY_DIR}")
  target_compile_options(${target} PRIVATE -O0)
endfunction()

# vantrel_pch(<target> <headers...>): the C++ sources of the target read these
# headers precompiled. Off where a compiler launcher (ccache) is set, which
# would otherwise stop caching these sources, or with -DVANTREL_PCH=OFF.
function(vantrel_pch target)
  if(NOT VANTREL_PCH OR NOT ARGN)
    return()
  endif()
  set(headers)
  foreach(h IN LISTS ARGN)
    list(APPEND headers "$<$<COMPILE_LANGUAGE:CXX>:${h}>")
  endforeach()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()
