#include "plat/crypto.h"

#include <openssl/evp.h>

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
  ok_ = false;
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

}  // namespace plat
