# Warnings live on one INTERFACE target that every project target links.
add_library(trelvo_warnings INTERFACE)
target_compile_options(trelvo_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
  -Wold-style-cast -Wcast-align -Woverloaded-virtual
  -Wimplicit-fallthrough>)

# A layer's include root: <build>/include/<target>/ holding one link, named
# as the layer's headers are included ("db"), to the layer's folder. The
# root is the target's public include directory, so "db/connection.h"
# resolves in the layer itself and in the targets that link it, and nowhere
# else: a header of a layer the target does not link is not found when the
# file compiles. No target adds src/ itself.
#   trelvo_include_root(<target> <name> <path>)
function(trelvo_include_root target name path)
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  get_filename_component(parent ${root}/${name} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${path} ${root}/${name} SYMBOLIC)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# A folder is one library: every .cpp below it, its headers included as
# "<folder>/<header>". A folder with no source yet is an INTERFACE library
# so the tree configures while it grows.
function(trelvo_library name)
  cmake_parse_arguments(ARG "" "" "PUBLIC;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(x ${ARG_EXCLUDE})
    list(REMOVE_ITEM _src ${CMAKE_CURRENT_SOURCE_DIR}/${x})
  endforeach()
  if(_src)
    add_library(${name} STATIC ${_src})
    trelvo_use_pch(${name} LIB)
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE trelvo_warnings)
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC})
  endif()
  get_filename_component(layer ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  trelvo_include_root(${name} ${layer} ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()
