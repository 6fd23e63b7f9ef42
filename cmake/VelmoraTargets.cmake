# Shared warning and sanitizer settings, and small helpers for module targets.

add_library(velmora_options INTERFACE)
target_compile_options(velmora_options INTERFACE -Wall -Wextra -Wpedantic)
if(VELMORA_WERROR)
  target_compile_options(velmora_options INTERFACE -Werror)
endif()
target_include_directories(velmora_options INTERFACE ${PROJECT_SOURCE_DIR}/src)
# Everyone logs and speaks JSON; linking both everywhere also keeps the
# precompiled header valid for every target (same definitions).
target_link_libraries(velmora_options INTERFACE spdlog::spdlog nlohmann_json::nlohmann_json)
# Several pkg-config packages (PulseAudio, GTK) add -D_REENTRANT; defining it
# everywhere keeps the shared precompiled header usable by every target. A
# header that still cannot be used only costs compile time, never the build.
target_compile_definitions(velmora_options INTERFACE _REENTRANT)
target_compile_options(velmora_options INTERFACE -Wno-error=invalid-pch)
# GCC 12 at -O2 misreads Asio's coroutine frames (their own operator new and
# delete) as mismatched; the pair is Asio's and matches.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(velmora_options INTERFACE -Wno-mismatched-new-delete)
endif()

# Sanitizers are set on our targets (through velmora_options, which every
# module, tool, test and benchmark links), never on the whole directory.
set(VELMORA_SANITIZE "" CACHE STRING "Sanitizers to build with: address, thread or empty")
if(VELMORA_SANITIZE STREQUAL "address")
  target_compile_options(velmora_options INTERFACE -fsanitize=address,undefined
                         -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(velmora_options INTERFACE -fsanitize=address,undefined)
elseif(VELMORA_SANITIZE STREQUAL "thread")
  # Asio's fenced blocks call atomic_thread_fence, which GCC flags under TSan
  # (-Wtsan); its queues are guarded by mutexes, which TSan does follow.
  target_compile_options(velmora_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  target_link_options(velmora_options INTERFACE -fsanitize=thread)
elseif(VELMORA_SANITIZE)
  message(FATAL_ERROR "VELMORA_SANITIZE must be address, thread or empty, not ${VELMORA_SANITIZE}")
endif()

# One precompiled header for the slow Asio headers, shared by every target that
# uses the async runtime.
add_library(velmora_pch STATIC ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
target_link_libraries(velmora_pch PUBLIC velmora_asio velmora_options)
target_precompile_headers(velmora_pch PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch.hpp)

function(velmora_use_pch target)
  target_precompile_headers(${target} REUSE_FROM velmora_pch)
endfunction()

# Every module target remembers its folder under src/, what it offers to
# others (its whole folder, or only some headers) and the modules it lists as
# dependencies; velmora_write_module_deps() writes them out for the include
# check (scripts/check-includes.py).
function(velmora_record_module name offers deps)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY VELMORA_MODULES ${name})
  set_property(GLOBAL PROPERTY VELMORA_MODULE_${name}_FOLDER ${folder})
  set_property(GLOBAL PROPERTY VELMORA_MODULE_${name}_OFFERS ${offers})
  set_property(GLOBAL PROPERTY VELMORA_MODULE_${name}_DEPS ${deps})
endfunction()

# velmora_module(<name> SOURCES ... [DEPS ...] [PCH])
# Builds the static library velmora_<name>, linked to velmora::<name>.
function(velmora_module name)
  cmake_parse_arguments(ARG "PCH" "" "SOURCES;DEPS" ${ARGN})
  add_library(velmora_${name} STATIC ${ARG_SOURCES})
  add_library(velmora::${name} ALIAS velmora_${name})
  target_link_libraries(velmora_${name} PUBLIC velmora_options ${ARG_DEPS})
  if(ARG_PCH)
    velmora_use_pch(velmora_${name})
  endif()
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  velmora_record_module(${name} "${folder}/" "${ARG_DEPS}")
endfunction()

# velmora_headers(<name> HEADERS ... [DEPS ...])
# A header-only module velmora::<name>: modules that list it may include
# exactly these headers of its folder and nothing else there.
function(velmora_headers name)
  cmake_parse_arguments(ARG "" "" "HEADERS;DEPS" ${ARGN})
  add_library(velmora_${name} INTERFACE)
  add_library(velmora::${name} ALIAS velmora_${name})
  target_link_libraries(velmora_${name} INTERFACE velmora_options ${ARG_DEPS})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  list(TRANSFORM ARG_HEADERS PREPEND "${folder}/" OUTPUT_VARIABLE offers)
  velmora_record_module(${name} "${offers}" "${ARG_DEPS}")
endfunction()

# Writes <build>/module-deps.txt: one line per module folder and what it may
# include from other folders ("runtime/" for a whole folder, or one header).
function(velmora_write_module_deps)
  get_property(modules GLOBAL PROPERTY VELMORA_MODULES)
  set(lines "")
  foreach(name IN LISTS modules)
    get_property(folder GLOBAL PROPERTY VELMORA_MODULE_${name}_FOLDER)
    get_property(deps GLOBAL PROPERTY VELMORA_MODULE_${name}_DEPS)
    string(APPEND lines "${folder}\n")
    foreach(dep IN LISTS deps)
      if(NOT dep MATCHES "^velmora::(.+)$")
        continue()
      endif()
      get_property(offers GLOBAL PROPERTY VELMORA_MODULE_${CMAKE_MATCH_1}_OFFERS)
      if(NOT offers)
        message(FATAL_ERROR "module ${name} lists ${dep}, which is not a module")
      endif()
      foreach(offer IN LISTS offers)
        string(APPEND lines "${folder} ${offer}\n")
      endforeach()
    endforeach()
  endforeach()
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/module-deps.txt CONTENT "${lines}")
endfunction()

# Registers the cases of test program <name> that match the GoogleTest
# filter (all when empty) with the given labels and properties.
function(velmora_discover name filter labels)
  set(properties ${ARGN})
  if(labels)
    # Test discovery here passes each property value on as separate words,
    # so a list of labels would not reach the test: several labels become one,
    # joined with "+". `ctest -L` matches labels as regular expressions, so
    # "recording+concurrency" is selected by -L recording and -L concurrency.
    list(JOIN labels "+" joined)
    list(APPEND properties LABELS "${joined}")
  endif()
  if(filter)
    gtest_discover_tests(${name} TEST_FILTER "${filter}" PROPERTIES ${properties}
                         DISCOVERY_TIMEOUT 60)
  else()
    gtest_discover_tests(${name} PROPERTIES ${properties} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# Sanitized code runs several times slower; tests (and the test support they
# share) stretch their response bounds by this factor
# (tests/support/time_scale.hpp).
function(velmora_time_scale target)
  if(VELMORA_SANITIZE STREQUAL "thread")
    target_compile_definitions(${target} PRIVATE VELMORA_TEST_TIME_SCALE=4)
  elseif(VELMORA_SANITIZE STREQUAL "address")
    target_compile_definitions(${target} PRIVATE VELMORA_TEST_TIME_SCALE=2)
  endif()
endfunction()

# velmora_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [LOCKS ...] [PCH] [TIMEOUT s])
# A GoogleTest executable whose cases are registered with CTest one by one.
# LOCKS names shared resources (for example `pulseaudio`, the null sinks every
# audio recording listens to) that tests must not use at the same time.
# RECORDING lists the GoogleTest patterns of the cases that record a null
# sink's monitor: they get the label `recording`.
function(velmora_test name)
  cmake_parse_arguments(ARG "PCH" "TIMEOUT" "SOURCES;DEPS;LABELS;LOCKS;RECORDING" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE velmora_options ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE VELMORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                             VELMORA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  velmora_time_scale(${name})
  if(ARG_PCH)
    velmora_use_pch(${name})
  endif()
  set(properties TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LOCKS)
    list(JOIN ARG_LOCKS "\\;" locks)
    list(APPEND properties RESOURCE_LOCK "${locks}")
  endif()
  if(ARG_RECORDING)
    # The cases that record a null sink's monitor carry the label
    # `recording` (the only tests the runner may run again); the others not.
    list(JOIN ARG_RECORDING ":" recording_filter)
    set(recording_labels recording ${ARG_LABELS})
    velmora_discover(${name} "${recording_filter}" "${recording_labels}" ${properties})
    velmora_discover(${name} "-${recording_filter}" "${ARG_LABELS}" ${properties})
  else()
    velmora_discover(${name} "" "${ARG_LABELS}" ${properties})
  endif()
endfunction()

# Adds every direct sub-folder of <dir> that has a CMakeLists.txt, in name order.
function(velmora_add_subdirectories dir)
  file(GLOB children LIST_DIRECTORIES true ${PROJECT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
