// A loopback TLS server's context with a self-signed certificate for 127.0.0.1, written out for
// a test build's client to trust as its extra authority.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <utility>

namespace murra::bench {

// Pairs a server context with the path of the certificate that a client must load to accept it.
// make_tls fills both from a fresh P-256 key, and only the certificate is written to the folder,
// never the key. The context takes its own references to key and certificate, so the local handles
// can go at return. Use a Tls only after make_tls has returned true, since a late failure can
// leave it partly filled.
struct Tls {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context{nullptr, SSL_CTX_free};
  std::filesystem::path certificate_file;
};

// A self-signed certificate for 127.0.0.1, written out for the client to trust.
inline bool make_tls(Tls& tls, const std::filesystem::path& folder) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  if (!key || !cert) return false;
  // The field counts from zero, so 2 means X.509 version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Validity starts a minute in the past, so a handshake right after this is already inside it,
  // and ends a day from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509V3_CTX v3;
  X509V3_set_ctx(&v3, cert.get(), cert.get(), nullptr, nullptr, 0);
  // A client that connects to an address matches it against the alternative name's IP entry;
  // CA:TRUE lets the certificate act as its own authority.
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    if (!ext) return false;
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  // Signing comes last because the signature covers every field and extension set above.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) return false;
  tls.certificate_file = folder / "bench-server.pem";
  FILE* out = std::fopen(tls.certificate_file.c_str(), "w");
  if (!out) return false;
  const bool written = PEM_write_X509(out, cert.get()) == 1;
  std::fclose(out);
  tls.context.reset(SSL_CTX_new(TLS_server_method()));
  return written && tls.context && SSL_CTX_use_certificate(tls.context.get(), cert.get()) == 1 &&
         SSL_CTX_use_PrivateKey(tls.context.get(), key.get()) == 1;
}

}  // namespace murra::bench
