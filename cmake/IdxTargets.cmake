# Flags for our own targets only: third-party headers keep their own warnings.
set(IDX_SANITIZE_FLAGS "")
if(IDX_SANITIZE)
  set(IDX_SANITIZE_FLAGS -fsanitize=${IDX_SANITIZE} -fno-omit-frame-pointer)
  if(IDX_SANITIZE MATCHES "undefined")
    list(APPEND IDX_SANITIZE_FLAGS -fno-sanitize-recover=undefined)
  endif()
endif()

function(idx_configure_target target)
  target_compile_options(${target} PRIVATE -Wall -Wextra
    # Code locations carry the bare source name, as log lines and errors show it.
    -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
  if(IDX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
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
    set_target_properties(${target} PROPERTIES
      VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  endif()
endfunction()
