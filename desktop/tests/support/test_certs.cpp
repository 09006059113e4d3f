/*
 * Builds two self-signed authorities and a localhost server certificate under each, writes them as
 * PEM files into a fresh temporary directory, and points SSL_CERT_FILE at the first authority. The
 * work runs once per process, on the first request, and later requests get the same paths. Keys
 * and certificates stay in memory just long enough to be signed and written. A client must load
 * its default trust store after the first request, since OpenSSL reads the variable at that
 * moment.
 */
#include "support/test_certs.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

namespace vyk::http::testing {

namespace {

// Made in process with OpenSSL: every test runs in a process of its own under CTest, and
// elliptic-curve keys take a millisecond where the openssl command takes a tenth of a second.

[[noreturn]] void give_up(const char* what) {
    std::fprintf(stderr, "test certificates: %s failed\n", what);
    std::abort();
}

struct Issued {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
    std::unique_ptr<X509, decltype(&X509_free)> cert{nullptr, X509_free};
};

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr || X509_add_ext(cert, extension, -1) != 1) {
        give_up("extension");
    }
    // X509_add_ext stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(extension);
}

// A certificate for `name`, signed by `issuer` (itself when none).
Issued issue(const char* name, const Issued* issuer, long serial) {
    Issued made;
    made.key.reset(EVP_EC_gen("P-256"));
    made.cert.reset(X509_new());
    if (!made.key || !made.cert) {
        give_up("key");
    }
    X509* cert = made.cert.get();
    // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // Offsets are seconds from now: valid from an hour ago, which tolerates a clock slightly
    // behind, until 172800 seconds, two days, ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 2 * 86400);
    X509_set_pubkey(cert, made.key.get());
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
    // With no issuer the certificate names itself, which needs the subject set just above.
    X509* issuer_cert = issuer ? issuer->cert.get() : cert;
    X509_set_issuer_name(cert, X509_get_subject_name(issuer_cert));
    if (issuer == nullptr) {
        add_extension(cert, issuer_cert, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert, issuer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_extension(cert, issuer_cert, NID_basic_constraints, "CA:FALSE");
        // Clients match the host they dialled against these names, so both forms must be listed.
        add_extension(cert, issuer_cert, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
        add_extension(cert, issuer_cert, NID_ext_key_usage, "serverAuth");
    }
    // The signature covers the fields set above, so signing comes last.
    EVP_PKEY* signing_key = issuer ? issuer->key.get() : made.key.get();
    if (X509_sign(cert, signing_key, EVP_sha256()) == 0) {
        give_up("signing");
    }
    return made;
}

void write_pem(const std::filesystem::path& path, const Issued& issued, bool key) {
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        give_up("writing");
    }
    // No cipher is given, so the key is written unencrypted and loads without a passphrase.
    const int ok =
        key ? PEM_write_PrivateKey(file, issued.key.get(), nullptr, nullptr, 0, nullptr, nullptr)
            : PEM_write_X509(file, issued.cert.get());
    std::fclose(file);
    if (ok != 1) {
        give_up("writing");
    }
}

TlsFiles write_server(const std::filesystem::path& dir, const char* name, const Issued& server) {
    TlsFiles files{(dir / (std::string(name) + ".pem")).string(),
                   (dir / (std::string(name) + ".key")).string()};
    write_pem(files.certificate_chain, server, false);
    write_pem(files.private_key, server, true);
    return files;
}

TestCertificates make_all() {
    // mkdtemp overwrites the X's in place, so this must be a writable array.
    char pattern[] = "/tmp/vyk-client-certs-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) {
        give_up("mkdtemp");
    }
    const std::filesystem::path dir(made);
    // Static because a lambda passed to atexit cannot capture; built before the handler is
    // registered, so it is destroyed after the handler runs.
    static std::string to_remove;
    to_remove = dir.string();
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(to_remove, ignored);
    });

    const Issued trusted = issue("Vyk Test CA", nullptr, 1);
    const Issued other = issue("Somebody Else's CA", nullptr, 2);
    TestCertificates certificates;
    certificates.trusted_ca = (dir / "trusted-ca.pem").string();
    write_pem(certificates.trusted_ca, trusted, false);
    certificates.server = write_server(dir, "server", issue("localhost", &trusted, 3));
    // Carries the same host names as the server certificate, so a client refuses it for its issuer
    // alone.
    certificates.untrusted = write_server(dir, "untrusted", issue("localhost", &other, 4));
    setenv("SSL_CERT_FILE", certificates.trusted_ca.c_str(), 1);
    return certificates;
}

}  // namespace

const TestCertificates& test_certificates() {
    static const TestCertificates certificates = make_all();
    return certificates;
}

}  // namespace vyk::http::testing
