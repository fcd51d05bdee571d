#include "TlsMaterial.h"

#include "FileUtil.h"

#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <stdexcept>
#include <string>

namespace zsvc {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

// Ten years of 365 days, 315,360,000 seconds.
constexpr long kValiditySeconds = 10L * 365 * 24 * 3600;

void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("certificate generation failed: ") + what);
    }
}

Key newKey() {
    Key key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    check(key != nullptr, "key");
    return key;
}

// The issuer is passed so the authority key identifier can be taken from the CA. X509_add_ext
// stores its own copy of the extension, so the local one is freed.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

Cert newCert(EVP_PKEY* subjectKey, const char* commonName) {
    Cert cert(X509_new(), &X509_free);
    check(cert != nullptr, "certificate");
    // A version value of 2 means an X.509 v3 certificate, which extensions require.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    check(RAND_bytes(serial, sizeof serial) == 1, "serial");
    // Clearing the top bit keeps the 128-bit serial positive when it is encoded as an INTEGER.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Valid from an hour ago, so small clock differences do not reject a freshly made certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValiditySeconds);
    X509_set_pubkey(cert.get(), subjectKey);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Zarnith Test"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    return cert;
}

// Writes into a memory BIO and copies the buffer out before the BIO is freed, because the pointer
// from BIO_get_mem_data belongs to the BIO.
std::string pemOf(int (*write)(BIO*, void*), void* object) {
    Bio bio(BIO_new(BIO_s_mem()), &BIO_free);
    check(write(bio.get(), object) == 1, "PEM");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string certPem(X509* cert) {
    return pemOf([](BIO* b, void* c) { return PEM_write_bio_X509(b, static_cast<X509*>(c)); },
                 cert);
}

std::string keyPem(EVP_PKEY* key) {
    return pemOf(
        [](BIO* b, void* k) {
            // No cipher and no passphrase, so the key PEM is written unencrypted.
            return PEM_write_bio_PrivateKey(b, static_cast<EVP_PKEY*>(k), nullptr, nullptr, 0,
                                            nullptr, nullptr);
        },
        key);
}

} // namespace

TlsFilesPaths ensureTlsMaterial(const std::filesystem::path& dir) {
    TlsFilesPaths paths{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
    // Reuse needs all three files; ca.key is not checked.
    if (std::filesystem::exists(paths.caCert) && std::filesystem::exists(paths.serverCert) &&
        std::filesystem::exists(paths.serverKey)) {
        return paths;
    }
    std::filesystem::create_directories(dir);

    Key caKey = newKey();
    Cert ca = newCert(caKey.get(), "Zarnith Test CA");
    // Self-signed: the issuer equals the subject, and the certificate is signed below with its own
    // key.
    X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
    addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    check(X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0, "CA signature");

    Key serverKey = newKey();
    Cert server = newCert(serverKey.get(), "localhost");
    X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
    addExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
    addExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    // Clients match the host against these names, so both localhost and the loopback address the
    // servers bind to are listed.
    addExtension(server.get(), ca.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    addExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
    check(X509_sign(server.get(), caKey.get(), EVP_sha256()) > 0, "server signature");

    // The CA key is kept so the material can be inspected or extended by hand.
    writeFileAtomically(dir / "ca.key", keyPem(caKey.get()), FileAccess::OwnerOnly);
    // The CA certificate is written last; a failure before it leaves the set incomplete, so the
    // next call regenerates everything.
    writeFileAtomically(paths.serverKey, keyPem(serverKey.get()), FileAccess::OwnerOnly);
    writeFileAtomically(paths.serverCert, certPem(server.get()), FileAccess::Public);
    writeFileAtomically(paths.caCert, certPem(ca.get()), FileAccess::Public);
    return paths;
}

} // namespace zsvc
