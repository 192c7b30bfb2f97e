# One static library per source folder, named murmurix_<name> with the alias murmurix::<name>.
# Sources are every .cpp/.h in the folder, so adding a file needs no edit here.
function(murmurix_library name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(murmurix_${name} STATIC ${sources})
  add_library(murmurix::${name} ALIAS murmurix_${name})
  target_include_directories(murmurix_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
endfunction()

# One test executable per test folder, run by CTest with its labels.
# Usage: murmurix_test(name LIBS ... LABELS ... [TIMEOUT s])
function(murmurix_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "LIBS;LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${T_LIBS} murmurix::testsupport GTest::gtest GTest::gmock)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
endfunction()
