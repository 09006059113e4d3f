# The client tests run their own TLS servers (Boost.Asio's ssl streams), which need libssl.
# The test programs are defined after this file is read, so the link is added once the
# directory has been processed.
function(vyk_http_tests_link_ssl)
  if(TARGET http_tests)
    target_link_libraries(http_tests PRIVATE OpenSSL::SSL)
  endif()
endfunction()
cmake_language(DEFER CALL vyk_http_tests_link_ssl)
