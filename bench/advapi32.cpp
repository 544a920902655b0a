// SHA-1 of 64 MiB in 64 KiB pieces: CryptHashData through a translated caller and its stub against
// OpenSSL's SHA-1 of the same bytes.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <random>
#include <vector>

#include "cpu/thread.h"
#include "host/core.h"
#include "host/system/advapi32.h"
#include "tests/guest/kit.h"

namespace recomp {

// Guest data: the hash handle, the piece's address and length, and CryptHashData's import cell.
constexpr u32 kHash = 0x00600000, kPiece = 0x00600004, kPieceLen = 0x00600008, kHashDataIat = 0x0060000C;
// Guest address under which the table lists f_401000.
constexpr u32 kHashPiece = 0x401000;

// push 0; push [kPieceLen]; push [kPiece]; push [kHash]; call [CryptHashData]; ret
u32 f_401000(Ctx* c) {
  // Arguments go last to first, as the stack order requires. The return address follows from the
  // instruction sizes: 2 bytes for push 0, three pushes of 6 and a call of 6 make 26, or 0x1A,
  // past 0x401000.
  kit::Regs r(c);
  r.push(0);
  r.push(r.ld32(kPieceLen));
  r.push(r.ld32(kPiece));
  r.push(r.ld32(kHash));
  kit::call_indirect(r, 0x40101A, r.ld32(kHashDataIat));
  return kit::ret(r);
}

extern const TableRow table[] = {{kHashPiece, f_401000}};
extern const u32 table_size = 1;
// A C++ array can't have zero length, so one blank row stands here and resume_size says 0.
extern const ResumeRow resume_table[1] = {{0, nullptr}};
extern const u32 resume_size = 0;

}  // namespace recomp

namespace {

using qelt::host::g_host;

// 64 MiB in 64 KiB pieces makes 1024 hash calls per iteration, which outweigh the few calls that
// set up and finish the hash.
constexpr u32 kDataSize = 64u << 20;
constexpr u32 kPieceSize = 64u << 10;
constexpr u32 kData = 0x01000000;

// The host with the system DLLs registered and 64 MiB of seeded random bytes in guest memory.
struct World {
  qelt::host::Host host;
  std::unique_ptr<qelt::cpu::Thread> thread;
  World() {
    g_host = &host;
    qelt::host::init_advapi();
    thread = std::make_unique<qelt::cpu::Thread>(host, 0x10000);
    // The guest addresses are compile-time constants, so a block placed elsewhere would be
    // useless.
    if (host.valloc(0x00600000, 0x1000, true, 0) != 0x00600000 || host.valloc(kData, kDataSize, true, 0) != kData)
      std::abort();
    // The fixed seed gives the same bytes on every run.
    std::mt19937 rng(64);
    for (u32 i = 0; i < kDataSize; i += 4) {
      const u32 v = rng();
      std::memcpy(host.base + kData + i, &v, 4);
    }
    recomp::st32(thread->ctx, recomp::kHashDataIat, host.import_stub("advapi32.dll", "CryptHashData"));
    recomp::st32(thread->ctx, recomp::kPieceLen, kPieceSize);
  }
  // Calls an import from the host side, by name; the arguments are copied to a vector because
  // call_n() takes a pointer and a count.
  u32 call(const char* name, std::initializer_list<u32> args) {
    std::vector<u32> a(args);
    return thread->call_n(host.import_stub("advapi32.dll", name), a.data(), a.size()).value;
  }
};

// Built on first use, shared by both benchmarks and never destroyed.
World& world() {
  static World* w = new World;
  return *w;
}

void BM_CryptHashDataThroughGuestCall(benchmark::State& state) {
  World& w = world();
  // These lie in the page World allocates at 0x00600000, clear of the four cells in its first 16
  // bytes.
  constexpr u32 kOut = 0x00600100, kLen = 0x00600200, kDigest = 0x00600300;
  w.call("CryptAcquireContextA", {kOut, 0, 0, 1, 0});
  // Read before the loop, because kOut is reused for the hash handle.
  const u32 provider = recomp::ld32(w.thread->ctx, kOut);
  for (auto _ : state) {
    w.call("CryptCreateHash", {provider, 0x8004, 0, 0, kOut});
    // The guest caller takes its handle from kHash, not from kOut.
    recomp::st32(w.thread->ctx, recomp::kHash, recomp::ld32(w.thread->ctx, kOut));
    for (u32 at = 0; at < kDataSize; at += kPieceSize) {
      recomp::st32(w.thread->ctx, recomp::kPiece, kData + at);
      // No arguments are passed: the guest code loads them from its cells, of which only kPiece
      // changes between pieces.
      w.thread->call_n(recomp::kHashPiece, nullptr, 0);
    }
    // Set again each time because the call also writes the length back; a SHA-1 digest has 20
    // bytes.
    recomp::st32(w.thread->ctx, kLen, 20);
    w.call("CryptGetHashParam", {recomp::ld32(w.thread->ctx, kOut), 2, kDigest, kLen, 0});
    w.call("CryptDestroyHash", {recomp::ld32(w.thread->ctx, kOut)});
    benchmark::DoNotOptimize(g_host->base[kDigest]);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kDataSize);
}
BENCHMARK(BM_CryptHashDataThroughGuestCall)->Unit(benchmark::kMillisecond);

void BM_OpenSslSha1(benchmark::State& state) {
  // Calling world() here keeps the building of the data out of the timed loop.
  const unsigned char* data = world().host.base + kData;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  for (auto _ : state) {
    EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
    // The same piece size as the guest path, so both sides make 1024 update calls.
    for (u32 at = 0; at < kDataSize; at += kPieceSize) EVP_DigestUpdate(ctx, data + at, kPieceSize);
    EVP_DigestFinal_ex(ctx, digest, &len);
    benchmark::DoNotOptimize(digest[0]);
  }
  EVP_MD_CTX_free(ctx);
  state.SetBytesProcessed(int64_t(state.iterations()) * kDataSize);
}
BENCHMARK(BM_OpenSslSha1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
