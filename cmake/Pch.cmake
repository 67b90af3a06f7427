# Precompiled headers for the heavy library headers (nlohmann json, and for
# the test programs GoogleTest and the Beast client as well): parsed once per
# target instead of once per file. Each target precompiles its own set, so a
# target's own flags and definitions always match it. Off by default: on two
# cores a clean sanitized build took longer with them (loading the large
# sets in every file, one set per target); -DTRELVO_PCH=ON to try.
option(TRELVO_PCH "Precompile the heavy library headers" OFF)

set(_trelvo_std_headers <string> <string_view> <vector> <map> <memory> <functional> <optional>
  <mutex> <chrono>)
set(TRELVO_PCH_LIB <nlohmann/json.hpp> ${_trelvo_std_headers})
set(TRELVO_PCH_TEST <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp> <boost/beast/http.hpp>
  <boost/beast/core/tcp_stream.hpp> <boost/asio/ip/tcp.hpp> ${_trelvo_std_headers})

# trelvo_use_pch(<target> LIB|TEST)
function(trelvo_use_pch target kind)
  if(TRELVO_PCH)
    target_precompile_headers(${target} PRIVATE ${TRELVO_PCH_${kind}})
  endif()
endfunction()
