# Precompiled headers for the heavy library headers. Each set is compiled once,
# by a carrier target, and reused by every target of its kind: the libraries
# (nlohmann json) and the test programs (GoogleTest, json, the Beast client).
# Off with -DTRELVO_PCH=OFF (e.g. to check that every file includes what it
# uses).
option(TRELVO_PCH "Precompile the heavy library headers" OFF)

set(_trelvo_std_headers <string> <string_view> <vector> <map> <memory> <functional> <optional>
  <mutex> <chrono>)

# trelvo_pch_carrier(<name> <headers...>)
function(trelvo_pch_carrier name)
  if(NOT TRELVO_PCH)
    return()
  endif()
  add_library(${name} OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch_carrier.cpp)
  target_precompile_headers(${name} PRIVATE ${ARGN})
  # Boost's usage requirements define BOOST_ALL_NO_LIB; a precompiled set
  # made without it is refused by the targets that have it.
  target_link_libraries(${name} PRIVATE trelvo_warnings Boost::headers)
endfunction()

function(trelvo_use_pch target carrier)
  if(TRELVO_PCH AND TARGET ${carrier})
    target_precompile_headers(${target} REUSE_FROM ${carrier})
  endif()
endfunction()

trelvo_pch_carrier(trelvo_lib_pch <nlohmann/json.hpp> ${_trelvo_std_headers})
