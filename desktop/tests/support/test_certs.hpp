#pragma once
// Certificates for the client tests, made once per test program:
// a certificate authority that the client trusts (through SSL_CERT_FILE) with a server
// certificate for localhost and 127.0.0.1, and a second authority that nobody trusts.

#include <string>

namespace vyk::http::testing {

struct TlsFiles {
    std::string certificate_chain;
    std::string private_key;
};

struct TestCertificates {
    std::string trusted_ca;  // the file SSL_CERT_FILE names
    TlsFiles server;         // signed by trusted_ca
    TlsFiles untrusted;      // signed by an authority outside trusted_ca
};

// Made on first use; sets SSL_CERT_FILE to trusted_ca. Aborts the test program when that
// fails.
const TestCertificates& test_certificates();

}  // namespace vyk::http::testing
