# Flags for our own targets only: third-party headers keep their own warnings.
set(IDX_SANITIZE_FLAGS "")
if(IDX_SANITIZE)
  set(IDX_SANITIZE_FLAGS -fsanitize=${IDX_SANITIZE} -fno-omit-frame-pointer)
  if(IDX_SANITIZE MATCHES "undefined")
    list(APPEND IDX_SANITIZE_FLAGS -fno-sanitize-recover=undefined)
  endif()
  # Sanitized libraries carry hundreds of thousands of relative relocations,
  # and every test runs in a process of its own: packed, they are applied at
  # start-up in a fraction of the time.
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" IDX_LINKER_PACKS_RELOCS)
  if(IDX_LINKER_PACKS_RELOCS)
    add_link_options(-Wl,-z,pack-relative-relocs)
  endif()
endif()

# Lock rules stated with platform/base/ZoThreadAnnotations.h are checked by
# clang; CI builds the libraries once with this on.
option(IDX_THREAD_SAFETY "Check lock annotations (clang): -Wthread-safety as errors" OFF)
if(IDX_THREAD_SAFETY AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "IDX_THREAD_SAFETY needs clang")
endif()

function(idx_configure_target target)
  target_compile_options(${target} PRIVATE -Wall -Wextra
    # Code locations carry the bare source name, as log lines and errors show it.
    -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
  if(IDX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(IDX_THREAD_SAFETY)
    target_compile_options(${target} PRIVATE -Wthread-safety -Werror=thread-safety)
  endif()
  if(IDX_SANITIZE_FLAGS)
    target_compile_options(${target} PRIVATE ${IDX_SANITIZE_FLAGS})
    target_link_options(${target} PUBLIC ${IDX_SANITIZE_FLAGS})
  endif()
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    # Installed libraries find each other in their own folder, wherever the
    # prefix is, so a consumer runs without LD_LIBRARY_PATH.
    set_target_properties(${target} PROPERTIES
      VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
      INSTALL_RPATH "$ORIGIN")
  elseif(type STREQUAL "MODULE_LIBRARY")
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
  endif()
endfunction()
