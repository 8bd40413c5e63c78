# Warnings are errors for our own code.
function(korvani_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-multichar -Wno-missing-field-initializers -Werror)
endfunction()

# Every immediate subfolder of `dir` that holds a CMakeLists.txt is added, so that each area
# (a test suite, a benchmark, a fuzz target) keeps its own build file.
function(korvani_add_subfolders dir)
  file(GLOB children RELATIVE ${dir} ${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${dir}/${child} AND EXISTS ${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()

# Links a library even when the program calls none of its functions (the linker drops those
# under --as-needed). The testing library, static, brings all of itself in anyway (see
# platform/testing/CMakeLists.txt); its users say so with this feature all the same.
#   target_link_libraries(x PRIVATE $<LINK_LIBRARY:KEEP_LOADED,korvani-toolbox-testing>)
set(CMAKE_LINK_LIBRARY_USING_KEEP_LOADED "LINKER:--push-state,--no-as-needed" "<LINK_ITEM>" "LINKER:--pop-state")
set(CMAKE_LINK_LIBRARY_USING_KEEP_LOADED_SUPPORTED TRUE)

# A GoogleTest suite from every .cpp in the calling folder, linked with the testing library.
#   korvani_test_suite(NAME test_core LIBS korvani-toolbox [ENV VAR=VALUE ...] [SERIAL] [AS_THE_PRODUCT])
# SERIAL: the suite measures sound in real time, so CTest runs each of its tests alone.
# AS_THE_PRODUCT: the suite runs the toolbox as the program has it, without the testing library
# (and so without the test kit, which uses it); it carries the toolbox's layers alone.
function(korvani_test_suite)
  cmake_parse_arguments(ARG "SERIAL;AS_THE_PRODUCT" "NAME" "LIBS;ENV" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${ARG_NAME} ${sources})
  korvani_warnings(${ARG_NAME})
  set(kit korvani-test-support)  # with the testing library
  if(ARG_AS_THE_PRODUCT)
    set(kit)
    korvani_carry_toolbox(${ARG_NAME} PROGRAM)
  endif()
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} ${kit} korvani-test-leak-suppressions GTest::gtest
                                            GTest::gmock GTest::gtest_main Threads::Threads)
  include(GoogleTest)
  # Tests run through env(1) with the shared settings, then the suite's own (the last wins).
  # Passing them as the ENVIRONMENT property of discovered tests would keep only the first.
  set_target_properties(${ARG_NAME} PROPERTIES CROSSCOMPILING_EMULATOR "env;${KORVANI_TEST_ENV};${ARG_ENV}")
  if(ARG_SERIAL)
    gtest_discover_tests(${ARG_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${ARG_NAME} RUN_SERIAL TRUE)
  else()
    gtest_discover_tests(${ARG_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${ARG_NAME})
  endif()
endfunction()

# The headless screen is as large as the test X display (1280 x 800): views that fit there are
# not put in a scroll view.
set(KORVANI_TEST_ENV
  "QT_QPA_PLATFORM=offscreen:configfile=${PROJECT_SOURCE_DIR}/tests/support/headless-screen.json"
  "KORVANI_COMPONENT_PATH=${CMAKE_BINARY_DIR}/components"
  "KORVANI_NIB_PATH=${CMAKE_BINARY_DIR}/share/korvani"
  "JACK_NO_START_SERVER=1"
  "KORVANI_JACK_SERVERS="
  "KORVANI_NO_DIALOGS=1"
  "XDG_CACHE_HOME=${CMAKE_BINARY_DIR}/test-cache"
  CACHE INTERNAL "")

# A static library of one application folder, built from the named sources of the calling folder.
# Its files include each other as "<folder>/<file>.h", so the project root is on the include path.
#   korvani_app_library(NAME korvani-editor SOURCES AUEditWindow.cpp LIBS korvani-framework)
function(korvani_app_library)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_library(${ARG_NAME} STATIC ${ARG_SOURCES})
  korvani_warnings(${ARG_NAME})
  target_include_directories(${ARG_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_LIBS})
endfunction()
