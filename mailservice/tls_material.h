#pragma once
// The service's TLS material. On first start it makes its own certificate authority
// ("ca.pem", key "ca-key.pem") and a server certificate for localhost, 127.0.0.1 and ::1
// signed by it ("server-cert.pem", "server-key.pem") in the data folder; later starts reuse
// them. Clients trust the service by trusting ca.pem. Private keys are written with mode 0600.

#include <filesystem>
#include <string>
#include <vector>

namespace kestro::mailservice {

struct TlsFiles {
  std::filesystem::path certFile;  // server certificate (chain)
  std::filesystem::path keyFile;   // its private key
  std::filesystem::path caFile;    // what clients trust; empty when the material was given
};

// Creates what is missing under `dataDir`, also a server certificate that no longer covers
// `extraHostNames`. Throws std::runtime_error when OpenSSL or the file system fails.
TlsFiles ensureLocalTlsMaterial(const std::filesystem::path& dataDir,
                                const std::vector<std::string>& extraHostNames = {});

}  // namespace kestro::mailservice
