// advapi32's CryptoAPI through the stubs: SHA-1 against published vectors and coreutils, the parameters of
// a hash, the handles it accepts, random bytes, ranges past the guest window and a failing generator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host/core.h"
#include "host/win_error.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/host/system/system_fixture.h"

namespace system_test {
namespace {

using namespace qelt::host;

constexpr const char* kAdv = "advapi32.dll";
constexpr u32 CALG_MD5 = 0x8003, CALG_SHA1 = 0x8004;
constexpr u32 HP_ALGID = 1, HP_HASHVAL = 2, HP_HASHSIZE = 4;
// Room for the longest input, the 1048576 random bytes. feed checks the limit before it copies.
constexpr u32 kDataSize = 2 << 20;

std::string hex(const u8* p, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; i++) out += {kHex[p[i] >> 4], kHex[p[i] & 15]};
  return out;
}

class Crypto : public SystemTest {
 protected:
  // Input and results live in separate guest blocks. Within the second, the length word at 0x100
  // and the buffer at 0x200 lie far enough apart that even a 64-byte result could not reach from
  // one to the other.
  Crypto() : data_(g_host->valloc(0, kDataSize, false, 0x10000)), out_(g_host->valloc(0, 0x10000, false, 0x1000)) {
    len_ = out_ + 0x100;
    buf_ = out_ + 0x200;
  }

  u32 call(const char* name, const std::vector<u32>& args) { return g.call(kAdv, name, args); }
  // The handle comes back through the guest's one scratch word, which the next call that stores
  // there overwrites, so it is returned by value at once.
  u32 provider() {
    EXPECT_EQ(call("CryptAcquireContextA", {g.word_at(), 0, 0, 1, 0xF0000000}), 1u);
    return g.word();
  }
  u32 new_hash() {
    // provider uses the same scratch word. Its handle has already been read when CryptCreateHash
    // stores the new one there.
    EXPECT_EQ(call("CryptCreateHash", {provider(), CALG_SHA1, 0, 0, g.word_at()}), 1u);
    return g.word();
  }
  // Copies bytes into guest memory and hashes them in pieces of the given sizes, taken in turn.
  void feed(u32 hash, const std::string& bytes, const std::vector<u32>& pieces) {
    // A failed ASSERT leaves only this function, and the calling test goes on.
    ASSERT_LE(bytes.size(), kDataSize);
    std::memcpy(at(data_), bytes.data(), bytes.size());
    // The index moves on after an empty piece too, so a size of 0 makes one call without data.
    // With sizes 1, 0, 63 the text abc goes in as 1, 0 and 2 bytes. At least one size must be
    // above 0 or the loop would not end, and empty input makes no call at all.
    for (size_t done = 0, i = 0; done < bytes.size(); i++) {
      const u32 n = u32(std::min<size_t>(pieces[i % pieces.size()], bytes.size() - done));
      ASSERT_EQ(call("CryptHashData", {hash, data_ + u32(done), n, 0}), 1u);
      done += n;
    }
  }
  // CryptGetHashParam(HP_HASHVAL) into a buffer of 20 bytes, as hexadecimal digits.
  std::string digest(u32 hash) {
    // The length word is both input and output, so it has to be set again before every call.
    st(len_, 20);
    EXPECT_EQ(call("CryptGetHashParam", {hash, HP_HASHVAL, buf_, len_, 0}), 1u);
    EXPECT_EQ(ld(len_), 20u);
    return hex(at(buf_), 20);
  }

  Guest g;
  u32 data_, out_, len_, buf_;
};

TEST_F(Crypto, PublishedVectorsInPieces) {
  const struct {
    std::string text, sha1;
  } vectors[] = {
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
  };
  // The single size of 1048576 passes even the longest text in one call. The other list goes
  // around SHA-1's block of 64 bytes: pieces of 1 and 63 fill a block exactly, and 65 leaves one
  // byte over.
  for (const auto& v : vectors)
    for (const std::vector<u32>& pieces : {std::vector<u32>{1 << 20}, {1, 0, 63, 64, 65, 4097, 0, 100003}}) {
      // Taking the digest ends a hash, so each combination needs a new one.
      const u32 hash = new_hash();
      feed(hash, v.text, pieces);
      EXPECT_EQ(digest(hash), v.sha1) << v.text.size() << " bytes in " << pieces.size() << " piece sizes";
    }
}

TEST_F(Crypto, SeededRandomBytesInRandomPiecesMatchSha1sum) {
  // The seed is constant and the standard defines the engine's output, so a failure repeats with
  // the same bytes and pieces.
  std::mt19937 rng(20261219);
  std::string bytes(1 << 20, 0);
  for (char& c : bytes) c = char(rng());
  std::vector<u32> pieces(4096);
  // About one piece in eight is empty, and the others have at most 2999 bytes.
  for (u32& p : pieces) p = rng() % 8 == 0 ? 0 : rng() % 3000;
  const u32 hash = new_hash();
  feed(hash, bytes, pieces);

  TempDir dir;
  write_file(dir / "random.bin", bytes);
  FILE* p = popen(("sha1sum " + (dir / "random.bin")).c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[128] = {};
  ASSERT_NE(std::fgets(line, sizeof line, p), nullptr);
  ASSERT_EQ(pclose(p), 0);
  // sha1sum prints 40 digits followed by the file name, so only the digits are compared.
  EXPECT_EQ(digest(hash), std::string(line, 40));
}

TEST_F(Crypto, OnlySha1IsAccepted) {
  const u32 prov = provider();
  // Marks the output word, so that a refused call that still stored a handle would be noticed.
  st(g.word_at(), kUntouched);
  EXPECT_EQ(call("CryptCreateHash", {prov, CALG_MD5, 0, 0, g.word_at()}), 0u);
  EXPECT_EQ(g.last_error(), NTE_BAD_ALGID);
  EXPECT_EQ(g.word(), kUntouched);
}

TEST_F(Crypto, TheDigestIsTakenOnceAndStaysFixed) {
  // Too small a buffer: nothing copied, the size stored, the digest taken; then the digest.
  u32 hash = new_hash();
  feed(hash, "abc", {3});
  std::memset(at(buf_), 0xAB, 20);
  // One byte less than a SHA-1 digest needs.
  st(len_, 19);
  EXPECT_EQ(call("CryptGetHashParam", {hash, HP_HASHVAL, buf_, len_, 0}), 0u);
  EXPECT_EQ(g.last_error(), ERROR_MORE_DATA);
  EXPECT_EQ(ld(len_), 20u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(at(buf_)), 20), std::string(20, '\xAB'));
  // feed asserts that each call succeeds, so late data is accepted even though the digest remains
  // that of abc.
  feed(hash, "more data", {4});
  EXPECT_EQ(digest(hash), "a9993e364706816aba3e25717850c26c9cd0d89d");

  // A size query finalises too: data after it is accepted and changes nothing.
  hash = new_hash();
  feed(hash, "abc", {3});
  st(len_, 0);
  EXPECT_EQ(call("CryptGetHashParam", {hash, HP_HASHVAL, 0, len_, 0}), 1u);
  EXPECT_EQ(ld(len_), 20u);
  feed(hash, "more data", {4});
  EXPECT_EQ(digest(hash), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(digest(hash), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST_F(Crypto, HashSizeAndOtherParameters) {
  const u32 hash = new_hash();
  // The length word reports the 4 bytes needed even when 3 were offered and the call failed. The
  // refused parameter leaves its length as it was. A successful call does not touch the last
  // error, which is why that column holds the marker.
  const struct {
    const char* what;
    u32 param, buf, len_in, result, error, len_out, value;  // value: the word at the buffer afterwards
  } rows[] = {
      {"HP_HASHSIZE, 4 bytes", HP_HASHSIZE, buf_, 4, 1, kUntouched, 4, 20},
      {"HP_HASHSIZE, 64 bytes", HP_HASHSIZE, buf_, 64, 1, kUntouched, 4, 20},
      {"HP_HASHSIZE, size query", HP_HASHSIZE, 0, 0, 1, kUntouched, 4, kUntouched},
      {"HP_HASHSIZE, 3 bytes", HP_HASHSIZE, buf_, 3, 0, ERROR_MORE_DATA, 4, kUntouched},
      {"HP_ALGID", HP_ALGID, buf_, 4, 0, ERROR_INVALID_PARAMETER, 4, kUntouched},
  };
  for (const auto& r : rows) {
    st(buf_, kUntouched);
    st(0, kUntouched);  // where a size query would write without its null check
    st(len_, r.len_in);
    g.set_last_error(kUntouched);
    EXPECT_EQ(call("CryptGetHashParam", {hash, r.param, r.buf, len_, 0}), r.result) << r.what;
    EXPECT_EQ(g.last_error(), r.error) << r.what;
    EXPECT_EQ(ld(len_), r.len_out) << r.what;
    EXPECT_EQ(ld(buf_), r.value) << r.what;
    EXPECT_EQ(ld(0), kUntouched) << r.what;
  }
  // None of them took the digest.
  feed(hash, "abc", {3});
  // Had one of the rows ended the hash, abc would have been ignored and the digest would be that
  // of empty input.
  EXPECT_EQ(digest(hash), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST_F(Crypto, HashFunctionsRefuseOtherHandles) {
  // Four kinds of wrong handle: a live one of another type, a hash already destroyed, zero, and an
  // open file. The data and lengths passed with them are valid, so only the handle can cause the
  // refusal.
  const u32 prov = provider();
  const u32 closed = new_hash();
  ASSERT_EQ(call("CryptDestroyHash", {closed}), 1u);
  write_file(game() + "/data.bin", "data");
  // This guest path leads to the file just written into the host's game folder.
  const u32 file = g.call("CreateFileA", {g.ansi("C:\\Games\\Qelt\\data.bin"), 0x80000000, 1, 0, 3, 0, 0});
  ASSERT_NE(file, 0xFFFFFFFFu);
  for (u32 handle : {prov, closed, 0u, file}) {
    g.set_last_error(kUntouched);
    EXPECT_EQ(call("CryptHashData", {handle, data_, 4, 0}), 0u) << handle;
    EXPECT_EQ(g.last_error(), ERROR_INVALID_HANDLE) << handle;
    g.set_last_error(kUntouched);
    st(len_, 20);
    EXPECT_EQ(call("CryptGetHashParam", {handle, HP_HASHVAL, buf_, len_, 0}), 0u) << handle;
    EXPECT_EQ(g.last_error(), ERROR_INVALID_HANDLE) << handle;
  }
}

TEST_F(Crypto, ReleaseAndDestroyCloseAnyHandle) {
  // An unknown handle makes both functions return 0 without setting an error, so the marker has to
  // survive.
  g.set_last_error(kUntouched);
  EXPECT_EQ(call("CryptReleaseContext", {0x7777, 0}), 0u);
  EXPECT_EQ(call("CryptDestroyHash", {0}), 0u);
  EXPECT_EQ(g.last_error(), kUntouched);

  const u32 hash = new_hash();
  // Releasing a hash as if it were a provider really closes it: the hash functions refuse it
  // afterwards and a second close returns 0.
  EXPECT_EQ(call("CryptReleaseContext", {hash, 0}), 1u);
  EXPECT_EQ(call("CryptHashData", {hash, data_, 4, 0}), 0u);
  EXPECT_EQ(g.last_error(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(call("CryptDestroyHash", {hash}), 0u);

  const u32 prov = provider();
  EXPECT_EQ(call("CryptDestroyHash", {prov}), 1u);
  EXPECT_EQ(call("CryptReleaseContext", {prov, 0}), 0u);
}

TEST_F(Crypto, RandomBytesFillExactlyTheBuffer) {
  const u32 prov = provider();
  // 16 known bytes on either side of the buffer reveal a write that starts too early or runs too
  // long.
  constexpr u32 kGuard = 16, kLen = 4096;
  const u32 buf = data_ + kGuard;
  auto guards_kept = [&] {
    for (u32 i = 0; i < kGuard; i++)
      if (at(data_)[i] != 0x5A || at(buf + kLen)[i] != 0x5A) return false;
    return true;
  };
  std::memset(at(data_), 0x5A, kLen + 2 * kGuard);
  EXPECT_EQ(call("CryptGenRandom", {prov, 0, buf}), 1u);
  // A length of 0 succeeds and must leave the buffer itself unchanged as well as its guards.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(at(data_)), kLen + 2 * kGuard), std::string(kLen + 2 * kGuard, 0x5A));

  EXPECT_EQ(call("CryptGenRandom", {prov, kLen, buf}), 1u);
  EXPECT_TRUE(guards_kept());
  const std::string first(reinterpret_cast<char*>(at(buf)), kLen);
  EXPECT_EQ(call("CryptGenRandom", {prov, kLen, buf}), 1u);
  EXPECT_TRUE(guards_kept());
  const std::string second(reinterpret_cast<char*>(at(buf)), kLen);
  EXPECT_NE(first, second);
  // Every byte value is possible: 4096 uniform bytes miss a given value with odds of about 1e-7.
  EXPECT_NE(first.find('\x00'), std::string::npos);
  EXPECT_NE(first.find('\xFF'), std::string::npos);
}

TEST_F(Crypto, RangesPastTheGuestWindowFail) {
  const u32 prov = provider();
  const u32 hash = new_hash();
  auto refused = [&](const char* name, const std::vector<u32>& args) {
    g.set_last_error(kUntouched);
    EXPECT_EQ(g.call(kAdv, name, args), 0u) << name;
    EXPECT_EQ(g.last_error(), ERROR_NOACCESS) << name;
  };
  // 0xFFFFF000 plus 0x1001 is one byte past 4 GiB. In 32 bits the sum wraps to 1 and would look
  // like a small address, so the end has to be checked without wrapping.
  refused("CryptHashData", {hash, 0xFFFFF000, 0x1001, 0});
  refused("CryptHashData", {hash, 0xFFFFFFFF, 0xFFFFFFFF, 0});
  // CryptGenRandom takes the length before the address, the reverse of CryptHashData.
  refused("CryptGenRandom", {prov, 0x1001, 0xFFFFF000});
  refused("CryptGenRandom", {prov, 0xFFFFFFFF, 0x10});
  // A range that ends where the window ends is read; the refused ones fed nothing.
  EXPECT_EQ(call("CryptHashData", {hash, 0xFFFFF000, 0x1000, 0}), 1u);
  // The last page of the window reads as zeros, so its digest must equal that of 4096 zero bytes
  // fed from ordinary memory. It would differ if a refused call had added data.
  const u32 zeros = new_hash();
  feed(zeros, std::string(0x1000, '\0'), {0x1000});
  EXPECT_EQ(digest(hash), digest(zeros));
}

// The generator of a process whose library configuration names a generator that does not exist fails.
TEST_F(Crypto, AFailingGeneratorIsReportedAndNoSuccess) {
  // This style starts the test program again for the child, so the child does not inherit OpenSSL
  // state from earlier tests. The library reads its configuration once, when it is initialised,
  // and the variable must be set before that.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  write_file(dir / "openssl.cnf", "openssl_conf = oc\n[oc]\nrandom = rs\n[rs]\nrandom = NO-SUCH-GENERATOR\n");
  EXPECT_EXIT(
      {
        setenv("OPENSSL_CONF", (dir / "openssl.cnf").c_str(), 1);
        const u32 prov = provider();
        const u32 result = call("CryptGenRandom", {prov, 64, data_});
        std::fprintf(stderr, "result %u error %x\n", result, g.last_error());
        std::exit(0);
      },
      testing::ExitedWithCode(0), "result 0 error 80090020");
}

}  // namespace
}  // namespace system_test
