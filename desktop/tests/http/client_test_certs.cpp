/*
 * Builds throwaway TLS material for client tests by running the openssl command line through a
 * shell. The first call of test_certificates creates two authorities and one server certificate
 * from each in a fresh temporary directory, and later calls return the same paths. SSL_CERT_FILE
 * then names only the first authority, so code honouring that variable can tell the two servers
 * apart.
 */
#include "http/client_test_certs.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace vyk::http::testing {

namespace {

void run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
        std::fprintf(stderr, "test certificates: failed: %s\n", command.c_str());
        std::abort();
    }
}

void make_authority(const std::filesystem::path& dir, const std::string& name) {
    const auto base = (dir / name).string();
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -keyout " +
        base + ".key -out " + base + ".pem -subj '/CN=" + name +
        "'"
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign");
}

TlsFiles make_server(const std::filesystem::path& dir, const std::string& authority,
                     const std::string& name) {
    const auto base = (dir / name).string();
    const auto ca = (dir / authority).string();
    std::ofstream(base + ".ext") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                                    "basicConstraints=CA:FALSE\n"
                                    "extendedKeyUsage=serverAuth\n";
    run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + base +
        ".key -out " + base + ".csr -subj /CN=localhost");
    run("openssl x509 -req -in " + base + ".csr -CA " + ca + ".pem -CAkey " + ca +
        ".key -CAcreateserial -days 2 -out " + base + ".pem -extfile " + base + ".ext");
    return TlsFiles{base + ".pem", base + ".key"};
}

TestCertificates make_all() {
    char pattern[] = "/tmp/vyk-client-certs-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) {
        std::abort();
    }
    const std::filesystem::path dir(made);
    // Static because the exit handler captures nothing and runs after this function has returned.
    // It is constructed before std::atexit is called, so it is destroyed only after the handler
    // has used it.
    static std::string to_remove;
    to_remove = dir.string();
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(to_remove, ignored);
    });
    make_authority(dir, "trusted-ca");
    make_authority(dir, "other-ca");
    TestCertificates certificates;
    certificates.trusted_ca = (dir / "trusted-ca.pem").string();
    certificates.server = make_server(dir, "trusted-ca", "server");
    certificates.untrusted = make_server(dir, "other-ca", "untrusted");
    // Must run before a client loads its default trust store, since a store already loaded would
    // not see it.
    setenv("SSL_CERT_FILE", certificates.trusted_ca.c_str(), 1);
    return certificates;
}

}  // namespace

const TestCertificates& test_certificates() {
    static const TestCertificates certificates = make_all();
    return certificates;
}

}  // namespace vyk::http::testing
