# Shared helpers for the project's CMake files.

# Adds each listed directory that has a CMakeLists.txt.
function(orbcam_add_dirs)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# Adds every immediate subdirectory of the current directory that has a CMakeLists.txt.
function(orbcam_add_subdirs)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# Kernel-code flags: the driver's sources get these in both builds. -fcheck-new: the pool's
# operator new returns null when the pool is exhausted, and the callers' checks must stay.
set(ORBCAM_KERNEL_CXX_FLAGS -fno-exceptions -fno-rtti -fno-threadsafe-statics -fcheck-new
    -fno-stack-protector -Wall -Wextra -Wno-unused-parameter)

# A GoogleTest executable registered with CTest. It links orbcam_testsupport (tests/support),
# whose main() fails the binary on stand-in violations, pool leaks and SRBs never completed.
#   orbcam_gtest(name SOURCES a.cpp b.cpp [LIBS x y])
find_package(GTest QUIET)
function(orbcam_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock
    $<IF:$<TARGET_EXISTS:orbcam_testsupport>,orbcam_testsupport,GTest::gtest_main>)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/driver)
  # Test sources are compiled in batches: most of a test file's compile time is the test
  # framework's and the standard library's headers, parsed once per batch this way.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# Wine cases: every function named case_* in <dir>/cases/<file>.sh is the CTest test
# wine_<file>_<case>, run by <runner> in the prefix fixture wine_prefix with the environment.
#   orbcam_wine_cases(RUNNER script ENVIRONMENT a=b c=d)
function(orbcam_wine_cases)
  cmake_parse_arguments(W "" "RUNNER" "ENVIRONMENT" ${ARGN})
  file(GLOB case_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/cases/*.sh)
  foreach(case_file IN LISTS case_files)
    # The case list is read from the file: a case added to it must configure the tree again.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${case_file})
    get_filename_component(group ${case_file} NAME_WE)
    file(STRINGS ${case_file} case_lines REGEX "^case_[A-Za-z0-9_]+\\(\\)")
    foreach(line IN LISTS case_lines)
      string(REGEX REPLACE "^case_([A-Za-z0-9_]+)\\(\\).*" "\\1" case ${line})
      add_test(NAME wine_${group}_${case} COMMAND ${W_RUNNER} ${case_file} case_${case})
      set_tests_properties(wine_${group}_${case} PROPERTIES
        FIXTURES_REQUIRED wine_prefix ENVIRONMENT "${W_ENVIRONMENT}" TIMEOUT 300)
    endforeach()
  endforeach()
endfunction()
