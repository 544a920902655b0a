// Digests and random bytes through the system's cryptography library.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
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

// SHA-1 (FIPS 180-4) of a byte stream given in pieces.
class Sha1 {
 public:
  using Digest = std::array<std::uint8_t, 20>;
  Sha1();
  ~Sha1();
  Sha1(const Sha1&) = delete;
  Sha1& operator=(const Sha1&) = delete;
  void update(const void* data, std::size_t len);
  // The digest of everything given; all zero when the library failed. Ends the stream.
  Digest digest();

 private:
  evp_md_ctx_st* ctx_;
  bool ok_;
};

// Fills out with len bytes of the cryptographic random generator; false, with out in an unknown state, when
// the generator failed.
bool random_bytes(void* out, std::size_t len);

}  // namespace plat
