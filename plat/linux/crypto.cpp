/*
 * Wraps OpenSSL's MD5 and SHA-1 digests and its random generator. Both hash classes keep an ok_
 * flag that a failed step clears for good, so errors surface only in the final digest: empty text
 * for MD5, all zeros for SHA-1.
 */
#include "plat/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>

namespace plat {

Md5::Md5() : ctx_(EVP_MD_CTX_new()), ok_(ctx_ && EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr) == 1) {}

Md5::~Md5() { EVP_MD_CTX_free(ctx_); }

void Md5::update(const void* data, std::size_t len) {
  if (ok_ && len) ok_ = EVP_DigestUpdate(ctx_, data, len) == 1;
}

std::string Md5::hex_digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!ok_ || EVP_DigestFinal_ex(ctx_, digest, &len) != 1) {
    ok_ = false;
    return {};
  }
  // The context is finalised, so later updates are ignored and a second call returns empty text.
  ok_ = false;
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

Sha1::Sha1() : ctx_(EVP_MD_CTX_new()), ok_(ctx_ && EVP_DigestInit_ex(ctx_, EVP_sha1(), nullptr) == 1) {}

Sha1::~Sha1() { EVP_MD_CTX_free(ctx_); }

void Sha1::update(const void* data, std::size_t len) {
  if (ok_ && len) ok_ = EVP_DigestUpdate(ctx_, data, len) == 1;
}

Sha1::Digest Sha1::digest() {
  Digest out{};
  unsigned int len = 0;
  if (!ok_ || EVP_DigestFinal_ex(ctx_, out.data(), &len) != 1 || len != out.size()) out = {};
  ok_ = false;
  return out;
}

bool random_bytes(void* out, std::size_t len) {
  auto* p = static_cast<unsigned char*>(out);
  while (len) {
    // RAND_bytes takes an int count, hence pieces of at most INT_MAX; after a failure, earlier
    // pieces stay written.
    const int piece = int(std::min<std::size_t>(len, INT_MAX));
    if (RAND_bytes(p, piece) != 1) return false;
    p += piece;
    len -= std::size_t(piece);
  }
  return true;
}

}  // namespace plat
