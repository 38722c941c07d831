# Helpers shared by every folder's CMakeLists.txt.

# velmora_library(<name> [DEPS <targets...>] [PKG <pkg-config targets...>])
# Builds the static library velmora_<name> from every .cpp/.c file of the
# calling folder (recursively, except files under arm/ which only the ARM
# build compiles). Public include root is the source tree, so headers are
# included as "framework/runtime/thread.h".
function(velmora_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  set(kept)
  foreach(src ${srcs})
    file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR} ${src})
    if(rel MATCHES "(^|/)arm/")
      continue()
    endif()
    set(skip OFF)
    foreach(pattern ${ARG_EXCLUDE})
      if(rel MATCHES "${pattern}")
        set(skip ON)
      endif()
    endforeach()
    if(NOT skip)
      list(APPEND kept ${src})
    endif()
  endforeach()
  set(srcs ${kept})
  add_library(velmora_${name} STATIC ${srcs})
  target_include_directories(velmora_${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(velmora_${name} PUBLIC ${ARG_DEPS})
endfunction()

# velmora_static_cxx_runtime(<target>)
# Links the C++ runtime into the target: loading libstdc++ and libgcc_s
# and relocating their tables (a copy of every page written) costs a start
# more than the program's own start-up to its first sound. Sanitizer and
# fuzz builds keep the shared runtime their own runtime expects; the cross
# build keeps its sysroot's.
function(velmora_static_cxx_runtime target)
  if(NOT CMAKE_CROSSCOMPILING AND NOT VELMORA_SANITIZE AND NOT VELMORA_TSAN AND NOT VELMORA_FUZZ)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()

# velmora_test_folder(<folder> DEPS <libs...>)
# Every tests/<folder>/*_test.cpp goes into the executable <folder>_tests;
# files named *_mt_test.cpp (threading tests) go into <folder>_mt_tests,
# labelled "threads" so that the ThreadSanitizer build runs them; files named
# *_arm_test.cpp (code whose behaviour depends on the CPU) go into
# <folder>_arm_tests, labelled "arm" so that the ARM build runs them under
# qemu for several CPU models.
function(velmora_test_folder folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_test.cpp)
  set(mt ${all})
  list(FILTER mt INCLUDE REGEX "_mt_test\\.cpp$")
  set(arm ${all})
  list(FILTER arm INCLUDE REGEX "_arm_test\\.cpp$")
  set(st ${all})
  list(FILTER st EXCLUDE REGEX "_(mt|arm)_test\\.cpp$")
  string(REPLACE "/" "_" exe ${folder})
  if(st AND NOT VELMORA_TSAN)
    add_executable(${exe}_tests ${st})
    target_link_libraries(${exe}_tests PRIVATE ${ARG_DEPS} velmora_testmain)
    gtest_discover_tests(${exe}_tests DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS "unit;${folder}" TIMEOUT 300)
  endif()
  if(mt)
    add_executable(${exe}_mt_tests ${mt})
    target_link_libraries(${exe}_mt_tests PRIVATE ${ARG_DEPS} velmora_testmain)
    gtest_discover_tests(${exe}_mt_tests DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS "threads;${folder}" TIMEOUT 300)
    add_dependencies(mt_tests ${exe}_mt_tests)
  endif()
  if(arm AND NOT VELMORA_TSAN)
    add_executable(${exe}_arm_tests ${arm})
    target_link_libraries(${exe}_arm_tests PRIVATE ${ARG_DEPS} velmora_testmain)
    gtest_discover_tests(${exe}_arm_tests DISCOVERY_TIMEOUT 120
                         PROPERTIES LABELS "arm;${folder}" TIMEOUT 600)
    add_dependencies(arm_tests ${exe}_arm_tests)
  endif()
endfunction()
