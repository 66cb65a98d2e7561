#include "mailservice/tls_material.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

namespace kestro::mailservice {

namespace {

// Deleters let unique_ptr free OpenSSL objects on every path, including the exceptions thrown by
// fail.
struct PkeyFree { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
struct X509Free { void operator()(X509* p) const { X509_free(p); } };
struct BioFree { void operator()(BIO* p) const { BIO_free(p); } };
struct NameFree { void operator()(X509_NAME* p) const { X509_NAME_free(p); } };
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;
using Bio = std::unique_ptr<BIO, BioFree>;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("TLS material: " + what); }

Pkey newKey() {
  Pkey key(EVP_EC_gen("P-256"));
  if (!key) fail("cannot generate a key");
  return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  // The issuer and subject go into the context so that "hash" can read the subject's public key
  // and "keyid:always" can read the issuer's key identifier; the public key must therefore be set
  // before these extensions are added.
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) fail("bad extension " + value);
  bool added = X509_add_ext(cert, ext, -1) == 1;
  // X509_add_ext keeps its own copy, so the local extension is freed whether or not adding worked.
  X509_EXTENSION_free(ext);
  if (!added) fail("cannot add extension " + value);
}

Cert newCertificate(EVP_PKEY* key, const std::string& commonName, long days) {
  Cert cert(X509_new());
  if (!cert) fail("out of memory");
  // Version value 2 means X.509 v3, the version that can carry extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) fail("random generator failed");
  // Clearing the top bit keeps the 128-bit integer positive once it is encoded.
  serial[0] &= 0x7f;  // a positive serial number
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  bool serialSet = number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
  BN_free(number);
  if (!serialSet) fail("cannot set a serial number");
  // A start an hour in the past lets a client whose clock runs up to an hour behind accept the
  // certificate at once.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  // The issuer name is left to the caller: the CA copies its own subject and the server
  // certificate copies the CA's.
  std::unique_ptr<X509_NAME, NameFree> name(X509_NAME_new());
  X509_NAME_add_entry_by_txt(name.get(), "O", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Kestro mail service"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  X509_set_subject_name(cert.get(), name.get());
  return cert;
}

// A reader sees either the old file or the whole new one. fsync runs before the rename so the
// content is on disk before the name points to it.
void writeFile(const std::filesystem::path& path, const std::string& content, mode_t mode) {
  auto temp = path;
  temp += ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) fail("cannot write " + temp.string());
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    // Short writes go round the loop, while zero or an error ends the attempt.
    if (n <= 0) {
      ::close(fd);
      fail("cannot write " + temp.string());
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) fail("cannot write " + temp.string());
  std::filesystem::rename(temp, path);
}

// The memory BIO still owns the data pointer, so the bytes are copied out before the BIO is freed.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

void writeCert(const std::filesystem::path& path, X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) fail("cannot encode a certificate");
  writeFile(path, bioText(bio.get()), 0644);
}

void writeKey(const std::filesystem::path& path, EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  // With no cipher the key is written as unencrypted PEM, which is why writeKey uses mode 0600.
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    fail("cannot encode a key");
  writeFile(path, bioText(bio.get()), 0600);
}

Cert readCert(const std::filesystem::path& path) {
  Bio bio(BIO_new_file(path.c_str(), "r"));
  Cert cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!cert) fail("cannot read " + path.string());
  return cert;
}

Pkey readKey(const std::filesystem::path& path) {
  Bio bio(BIO_new_file(path.c_str(), "r"));
  Pkey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key) fail("cannot read " + path.string());
  return key;
}

// Each name must match as a DNS host name or as a textual IP address. One uncovered name returns
// false, so a newly added extra name leads to a new certificate.
bool coversNames(X509* cert, const std::vector<std::string>& names) {
  for (const auto& name : names) {
    bool covered = X509_check_host(cert, name.c_str(), name.size(), 0, nullptr) == 1 ||
                   X509_check_ip_asc(cert, name.c_str(), 0) == 1;
    if (!covered) return false;
  }
  return true;
}

// a2i_IPADDRESS accepts IPv4 or IPv6 text, and only whether it parsed is used.
bool isIpAddress(const std::string& name) {
  ASN1_OCTET_STRING* ip = a2i_IPADDRESS(name.c_str());
  ASN1_OCTET_STRING_free(ip);
  return ip != nullptr;
}

}  // namespace

TlsFiles ensureLocalTlsMaterial(const std::filesystem::path& dataDir,
                                const std::vector<std::string>& extraHostNames) {
  TlsFiles files{dataDir / "server-cert.pem", dataDir / "server-key.pem", dataDir / "ca.pem"};
  const auto caKeyFile = dataDir / "ca-key.pem";

  Pkey caKey;
  Cert ca;
  // The CA is reused only when both its certificate and its key exist; if either is missing, both
  // are made again.
  if (std::filesystem::exists(files.caFile) && std::filesystem::exists(caKeyFile)) {
    ca = readCert(files.caFile);
    caKey = readKey(caKeyFile);
  } else {
    caKey = newKey();
    ca = newCertificate(caKey.get(), "Kestro mail service local CA", 3650);
    X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
    // pathlen:0 lets this CA sign end-entity certificates only, not further CAs.
    addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    if (X509_sign(ca.get(), caKey.get(), EVP_sha256()) == 0) fail("cannot sign the CA certificate");
    writeKey(caKeyFile, caKey.get());
    writeCert(files.caFile, ca.get());
    // The old server certificate was signed by an earlier CA, so it is deleted here and cannot
    // pass the reuse check below.
    std::filesystem::remove(files.certFile);
  }

  std::vector<std::string> names{"localhost", "127.0.0.1", "::1"};
  names.insert(names.end(), extraHostNames.begin(), extraHostNames.end());

  if (std::filesystem::exists(files.certFile) && std::filesystem::exists(files.keyFile)) {
    Cert existing = readCert(files.certFile);
    // X509_check_issued tests the issuer relation against the CA loaded or made above.
    if (coversNames(existing.get(), names) && X509_check_issued(ca.get(), existing.get()) == X509_V_OK)
      return files;
  }

  Pkey key = newKey();
  Cert cert = newCertificate(key.get(), "localhost", 825);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(ca.get()));
  std::string altNames;
  for (const auto& name : names) {
    if (!altNames.empty()) altNames += ",";
    altNames += (isIpAddress(name) ? "IP:" : "DNS:") + name;
  }
  addExtension(cert.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(cert.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyAgreement");
  addExtension(cert.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  addExtension(cert.get(), ca.get(), NID_subject_alt_name, altNames);
  addExtension(cert.get(), ca.get(), NID_subject_key_identifier, "hash");
  // The authority key identifier is copied from the CA, which is passed as issuer to addExtension.
  addExtension(cert.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  if (X509_sign(cert.get(), caKey.get(), EVP_sha256()) == 0) fail("cannot sign the server certificate");
  writeKey(files.keyFile, key.get());
  writeCert(files.certFile, cert.get());
  return files;
}

}  // namespace kestro::mailservice
