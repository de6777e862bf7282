# vantrel_library(NAME <target> [DEPS <targets...>] [PUBLIC_DEPS <targets...>]
#                 [TEST_DEPS <targets...>])
#
# Builds every *.cpp of the calling folder (not main.cpp) into a static library,
# and every tests/*_test.cpp into its own GoogleTest executable:
#   tests/*_desktop_test.cpp -> CTest label "desktop" (runs inside scripts/desktop-session)
#   tests/*_e2e_test.cpp     -> CTest label "e2e"
#   other tests/*_test.cpp   -> CTest label "unit" (needs nothing running)
# Tests run with the source root in VANTREL_SOURCE_DIR and the build root in
# VANTREL_BUILD_DIR.
function(vantrel_library)
  cmake_parse_arguments(VL "" "NAME" "DEPS;PUBLIC_DEPS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  if(srcs)
    add_library(${VL_NAME} STATIC ${srcs})
    target_include_directories(${VL_NAME} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${VL_NAME} PUBLIC ${VL_PUBLIC_DEPS} Threads::Threads PRIVATE ${VL_DEPS})
  else()
    add_library(${VL_NAME} INTERFACE)
    target_include_directories(${VL_NAME} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${VL_NAME} INTERFACE ${VL_PUBLIC_DEPS} ${VL_DEPS})
  endif()
  if(VANTREL_FUZZ)
    return() # the fuzz build makes only the libraries and the fuzz targets
  endif()
  vantrel_tests(TARGET ${VL_NAME} DIR ${CMAKE_CURRENT_SOURCE_DIR}/tests DEPS ${VL_TEST_DEPS})
endfunction()

# vantrel_tests(TARGET <lib> DIR <folder> [DEPS <targets...>])
function(vantrel_tests)
  cmake_parse_arguments(VT "" "TARGET;DIR" "DEPS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${VT_DIR}/*_test.cpp)
  file(GLOB helpers CONFIGURE_DEPENDS ${VT_DIR}/*_support.cpp)
  foreach(t IN LISTS tests)
    get_filename_component(base ${t} NAME_WE)
    set(exe ${VT_TARGET}_${base})
    add_executable(${exe} ${t} ${helpers})
    target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR} ${VT_DIR})
    target_link_libraries(${exe} PRIVATE ${VT_TARGET} ${VT_DEPS} vantrel_test_support
      GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${exe} PRIVATE
      VANTREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VANTREL_BUILD_DIR="${CMAKE_BINARY_DIR}")
    if(base MATCHES "_desktop_test$")
      set(label desktop)
    elseif(base MATCHES "_e2e_test$")
      set(label e2e)
    else()
      set(label unit)
    endif()
    add_test(NAME ${exe} COMMAND ${exe})
    set_tests_properties(${exe} PROPERTIES LABELS ${label} TIMEOUT 600
      ENVIRONMENT "VANTREL_SOURCE_DIR=${CMAKE_SOURCE_DIR};VANTREL_BUILD_DIR=${CMAKE_BINARY_DIR}")
  endforeach()
endfunction()
