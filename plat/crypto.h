// Digests through the system's cryptography library.
#pragma once
#include <cstddef>
#include <memory>
#include <string>

struct evp_md_ctx_st;

namespace plat {

// MD5 of a byte stream given in pieces.
class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;
  void update(const void* data, std::size_t len);
  // The digest of everything given, as 32 lowercase hexadecimal digits; empty when the library failed.
  // Ends the stream.
  std::string hex_digest();

 private:
  evp_md_ctx_st* ctx_;
  bool ok_;
};

}  // namespace plat
