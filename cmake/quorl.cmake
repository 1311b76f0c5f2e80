# quorl_library(<area> SOURCES a.cpp ... DEPS target ...)
#   A static library quorl_<area>; include root is core/src (or the caller's src root),
#   so code includes "<area>/<module>.hpp".
function(quorl_library area)
  cmake_parse_arguments(Q "" "" "SOURCES;DEPS" ${ARGN})
  add_library(quorl_${area} STATIC ${Q_SOURCES})
  target_include_directories(quorl_${area} PUBLIC ${CMAKE_SOURCE_DIR}/core/src)
  target_link_libraries(quorl_${area} PUBLIC ${Q_DEPS})
endfunction()

# quorl_test(<name> LABEL unit|integration|e2e SOURCES ... DEPS ... [TIMEOUT s])
#   One GoogleTest program per area and label, registered with ctest under its label.
function(quorl_test name)
  cmake_parse_arguments(Q "" "LABEL;TIMEOUT" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${Q_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/core/src)
  target_link_libraries(${name} PRIVATE ${Q_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT Q_LABEL)
    set(Q_LABEL unit)
  endif()
  if(NOT Q_TIMEOUT)
    set(Q_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS ${Q_LABEL} TIMEOUT ${Q_TIMEOUT}
    ENVIRONMENT "QUORL_SOURCE_DIR=${CMAKE_SOURCE_DIR};QUORL_BINARY_DIR=${CMAKE_BINARY_DIR};ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp;UBSAN_OPTIONS=print_stacktrace=1;TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp")
endfunction()
