// A certificate authority made at test time, and a certificate for 127.0.0.1 and localhost signed by it,
// so clients can speak real TLS to the loopback fakes.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "support/fake_server.hpp"

namespace dalvo::test {

namespace {

// Makes two P-256 keys and two X.509 certificates in memory, then leaves three PEM files in a
// temporary folder for TLS servers and clients to load. TestCa::get drives the steps once per
// process and hands out one shared object holding the file paths. The root has to come first,
// since the server certificate takes its issuer name, key identifier and signature from it. The
// root's private key is not written to disk, so it is gone once freed.
EVP_PKEY* make_key() {
    EVP_PKEY* k = EVP_EC_gen("P-256");
    if (!k) throw std::runtime_error("key generation failed");
    return k;
}

// The context lets values such as "hash" and "keyid:always" be computed from the certificates, so
// cert needs its public key set beforehand. X509_add_ext stores a copy, hence the free here.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ex = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ex) throw std::runtime_error("extension failed");
    X509_add_ext(cert, ex, -1);
    X509_EXTENSION_free(ex);
}

X509* make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, long serial, bool ca) {
    X509* c = X509_new();
    // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
    X509_gmtime_adj(X509_getm_notBefore(c), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c), 60L * 60 * 24 * 30);
    X509_set_pubkey(c, key);
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    // With no issuer the certificate names itself, which makes it a self-signed root.
    X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : name);
    X509* iss = issuer ? issuer : c;
    if (ca) {
        add_ext(c, iss, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(c, iss, NID_key_usage, "critical,keyCertSign,cRLSign");
        // The server certificate's authority key identifier is taken from this one, so the root
        // must carry it.
        add_ext(c, iss, NID_subject_key_identifier, "hash");
    } else {
        add_ext(c, iss, NID_basic_constraints, "critical,CA:FALSE");
        // Clients match the host they dialled against these entries; an IP address needs its own
        // IP entry.
        add_ext(c, iss, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        add_ext(c, iss, NID_ext_key_usage, "serverAuth");
        add_ext(c, iss, NID_authority_key_identifier, "keyid:always");
    }
    // Signing comes last because the signature covers every field and extension set above.
    X509_sign(c, issuer_key ? issuer_key : key, EVP_sha256());
    return c;
}

void write_cert(const std::string& path, X509* c) {
    FILE* f = fopen(path.c_str(), "w");
    PEM_write_X509(f, c);
    fclose(f);
}

void write_key(const std::string& path, EVP_PKEY* k) {
    FILE* f = fopen(path.c_str(), "w");
    PEM_write_PrivateKey(f, k, nullptr, nullptr, 0, nullptr, nullptr);
    fclose(f);
}

}  // namespace

const TestCa& TestCa::get() {
    static TestCa ca;
    static std::once_flag once;
    // Concurrent first callers wait here until the files are written.
    std::call_once(once, [] {
        std::string templ = (std::filesystem::temp_directory_path() / "dalvo-ca-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs a writable buffer.
        std::string dir = ::mkdtemp(templ.data());
        // The folder goes when the test program ends (not when a forked child does).
        static std::string made = dir;
        static pid_t owner = ::getpid();
        std::atexit([] {
            if (::getpid() == owner) {
                std::error_code ec;
                std::filesystem::remove_all(made, ec);
            }
        });
        EVP_PKEY* ca_key = make_key();
        X509* ca_cert = make_cert(ca_key, "Dalvo Test CA", nullptr, nullptr, 1, true);
        EVP_PKEY* srv_key = make_key();
        X509* srv_cert = make_cert(srv_key, "127.0.0.1", ca_cert, ca_key, 2, false);
        ca.ca_cert = dir + "/ca.pem";
        ca.server_cert = dir + "/server.pem";
        ca.server_key = dir + "/server.key";
        write_cert(ca.ca_cert, ca_cert);
        write_cert(ca.server_cert, srv_cert);
        write_key(ca.server_key, srv_key);
        X509_free(ca_cert);
        X509_free(srv_cert);
        EVP_PKEY_free(ca_key);
        EVP_PKEY_free(srv_key);
    });
    return ca;
}

}  // namespace dalvo::test
