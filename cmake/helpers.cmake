# Declarative helpers: one to declare a library, one to declare a test program.

set(WD_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wconversion -Wno-sign-conversion)
# GCC 12 warns falsely (-Wrestrict) about "literal" + std::string at -O3, from its own inlined
# string code: off for that compiler, so that texts are joined the natural way everywhere.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND WD_WARNINGS -Wno-restrict)
endif()

function(wd_warnings target)
  target_compile_options(${target} PRIVATE ${WD_WARNINGS})
  if(WD_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# wd_library(name SOURCES ... [DEPS ...] [PUBLIC_INCLUDE dir])
function(wd_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  wd_warnings(${name})
endfunction()

# wd_test(name SOURCES ... [DEPS ...] [LABELS ...])
# One GoogleTest program; its cases are discovered when ctest runs (through Wine on the
# Windows build), so building never needs a Wine prefix.
function(wd_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock_main)
  wd_warnings(${name})
  # The cases of a parameterised test are named from their own words; the parameter's bytes,
  # which GoogleTest prints beside the name, stay out of the CTest name.
  gtest_discover_tests(${name}
    NO_PRETTY_VALUES
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 300)
endfunction()
