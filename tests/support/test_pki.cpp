/*
 * Builds a small certificate chain with OpenSSL and leaves it on disk as PEM files. The
 * constructor makes the CA first, because the server certificate takes its issuer name, key
 * identifier and signature from it. The OpenSSL objects are freed once written, so afterwards just
 * the folder path is kept, and the destructor deletes that folder.
 */
#include "test_pki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <random>
#include <stdexcept>

namespace venquil::test {

namespace {

EVP_PKEY* make_key()
{
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    if (key == nullptr)
        throw std::runtime_error("key generation failed");
    return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    // No configuration database is needed, since each value is a plain string. The context set
    // next supplies the certificates that "hash" and "keyid" are computed from.
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr)
        throw std::runtime_error("bad extension");
    // The certificate stores its own copy, appended at the end (-1), so ext is still ours to free.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

X509* make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, bool ca)
{
    X509* cert = X509_new();
    // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert, 2);
    static std::mt19937 random{std::random_device{}()};
    // The mask keeps 31 bits, so the serial is not negative even where long has 32 bits.
    ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(random() & 0x7fffffff));
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                               0);
    // Without an issuer the certificate is self-signed. Its subject must already be filled in, as
    // it is copied to the issuer name.
    X509* signer = issuer != nullptr ? issuer : cert;
    X509_set_issuer_name(cert, X509_get_subject_name(signer));
    if (ca) {
        add_extension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_extension(cert, signer, NID_subject_key_identifier, "hash");
    } else {
        add_extension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert, signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
        add_extension(cert, signer, NID_ext_key_usage, "serverAuth");
        add_extension(cert, signer, NID_authority_key_identifier, "keyid");
    }
    // Signing comes last because the signature covers every field set above.
    if (X509_sign(cert, issuer_key != nullptr ? issuer_key : key, EVP_sha256()) == 0)
        throw std::runtime_error("signing failed");
    return cert;
}

void write_pem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key)
{
    FILE* file = std::fopen(path.string().c_str(), "wb");
    if (file == nullptr)
        throw std::runtime_error("cannot write " + path.string());
    if (cert != nullptr)
        PEM_write_X509(file, cert);
    if (key != nullptr)
        PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(file);
}

}  // namespace

TestPki::TestPki()
{
    std::random_device seed;
    dir_ = std::filesystem::temp_directory_path() / ("venquil-pki-" + std::to_string(seed()));
    std::filesystem::create_directories(dir_);

    EVP_PKEY* ca_key = make_key();
    X509* ca = make_cert(ca_key, "Venquil Test CA", nullptr, nullptr, true);
    EVP_PKEY* server_key = make_key();
    X509* server = make_cert(server_key, "127.0.0.1", ca, ca_key, false);

    write_pem(dir_ / "ca.pem", ca, nullptr);
    write_pem(dir_ / "server.pem", server, nullptr);
    write_pem(dir_ / "server.key", nullptr, server_key);

    X509_free(server);
    EVP_PKEY_free(server_key);
    X509_free(ca);
    EVP_PKEY_free(ca_key);
}

TestPki::~TestPki()
{
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

const TestPki& TestPki::shared()
{
    static const TestPki pki;
    return pki;
}

}  // namespace venquil::test
