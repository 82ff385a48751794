/*
 * Makes a throwaway TLS identity in memory with OpenSSL: a key, a certificate signed by that same
 * key, and both as PEM text. The OpenSSL objects sit in unique_ptr aliases, so each early return
 * frees what was made so far. The steps must keep their order, because the signature covers the
 * fields and extensions set before it.
 */
#include "certificate.hpp"

#include <memory>
#include <string>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace dxtrade_sim {
namespace {

template <typename T, void (*Free)(T*)>
struct Deleter {
    // Free is a template argument, so the deleter holds no state. unique_ptr calls it only for a
    // non-null pointer.
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Ext = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

// BIO_get_mem_data hands out a pointer into the BIO's own buffer, so the bytes are copied before
// the caller frees the BIO.
std::string drain(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

}  // namespace

std::optional<SelfSigned> make_self_signed(std::string_view host_name) {
    const std::string common_name = host_name.empty() ? "localhost" : std::string(host_name);
    // TLS clients match the host against the subject alternative names, so the name is placed
    // there as well as in CN.
    const std::string alt_names =
        host_name.empty() ? "DNS:localhost,IP:127.0.0.1" : "DNS:" + common_name;
    Key key(EVP_EC_gen("P-256"));
    Cert cert(X509_new());
    if (!key || !cert) {
        return std::nullopt;
    }
    // Version numbers are zero-based: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // Validity starts a minute in the past, which tolerates a client clock that runs slightly
    // behind.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24L * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                               0);
    // Issuer equal to subject is what makes the certificate self-signed.
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    Ext san(X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, alt_names.c_str()));
    // X509_sign returns the signature's length, so 0 means failure. Signing comes after the
    // extension is added, or the signature would not cover it.
    if (!san || X509_add_ext(cert.get(), san.get(), -1) != 1 ||
        X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
        return std::nullopt;
    }
    Bio cert_bio(BIO_new(BIO_s_mem()));
    Bio key_bio(BIO_new(BIO_s_mem()));
    // The null cipher writes the private key without encryption, so no passphrase is needed to
    // load it.
    if (PEM_write_bio_X509(cert_bio.get(), cert.get()) != 1 ||
        PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
            1) {
        return std::nullopt;
    }
    return SelfSigned{drain(cert_bio.get()), drain(key_bio.get())};
}

}  // namespace dxtrade_sim
