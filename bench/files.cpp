// ReadFile through a translated caller and its stub against plain read() on the same (cached) file, in
// 64 KiB and 1 MiB chunks.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cpu/thread.h"
#include "host/core.h"
#include "host/kernel32/k32_file.h"
#include "host/kernel32/k32_sync.h"
#include "tests/guest/kit.h"

namespace recomp {

// Guest data: the file handle, the chunk size, the count out-word, the buffer and ReadFile's import cell.
constexpr u32 kHandle = 0x00600000, kChunk = 0x00600004, kCount = 0x00600008, kReadFileIat = 0x0060000C;
constexpr u32 kBuffer = 0x00700000;
constexpr u32 kReadChunk = 0x401000;

// push 0; push kCount; push [kChunk]; push kBuffer; push [kHandle]; call [ReadFile]; ret
u32 f_401000(Ctx* c) {
  kit::Regs r(c);
  r.push(0);
  r.push(kCount);
  r.push(r.ld32(kChunk));
  r.push(kBuffer);
  r.push(r.ld32(kHandle));
  kit::call_indirect(r, 0x40101A, r.ld32(kReadFileIat));
  return kit::ret(r);
}

extern const TableRow table[] = {{kReadChunk, f_401000}};
extern const u32 table_size = 1;
extern const ResumeRow resume_table[1] = {{0, nullptr}};
extern const u32 resume_size = 0;

}  // namespace recomp

namespace {

using qelt::host::g_host;

constexpr size_t kFileSize = size_t(64) << 20;

// A 64 MiB file in the game folder of a temporary tree, read once so that it is in the page cache.
struct BenchFiles {
  std::string root;
  BenchFiles() {
    char tmpl[] = "/tmp/qelt-bench-XXXXXX";
    root = mkdtemp(tmpl);
    std::filesystem::create_directories(root + "/game");
    std::filesystem::create_directories(root + "/save/GameFiles");
    int fd = open(file().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char> block(1 << 20, 'q');
    for (size_t done = 0; done < kFileSize; done += block.size())
      if (write(fd, block.data(), block.size()) != ssize_t(block.size())) std::abort();
    close(fd);
  }
  ~BenchFiles() { std::filesystem::remove_all(root); }
  std::string file() const { return root + "/game/data.pak"; }
};

BenchFiles& files() {
  static BenchFiles f;
  return f;
}

void BM_ReadFileThroughGuestCall(benchmark::State& state) {
  const u32 chunk = u32(state.range(0));
  auto host = std::make_unique<qelt::host::Host>();
  g_host = host.get();
  host->config.game_dir = files().root + "/game";
  host->config.save_dir = files().root + "/save";
  qelt::host::init_k32_sync();
  qelt::host::init_k32_file();
  qelt::cpu::Thread t(*g_host, 0x10000);
  g_host->valloc(recomp::kBuffer, chunk, true, 0);
  u32 h = qelt::host::create_file(t, "C:\\Games\\Qelt\\data.pak", qelt::host::kGenericRead,
                                  qelt::host::kOpenExisting, 0);
  int fd = qelt::host::fd_of_handle(h);
  recomp::st32(t.ctx, recomp::kHandle, h);
  recomp::st32(t.ctx, recomp::kChunk, chunk);
  recomp::st32(t.ctx, recomp::kReadFileIat, g_host->import_stub("kernel32.dll", "ReadFile"));
  for (auto _ : state) {
    t.call_n(recomp::kReadChunk, nullptr, 0);
    if (recomp::ld32(t.ctx, recomp::kCount) < chunk) lseek(fd, 0, SEEK_SET);
  }
  state.SetBytesProcessed(i64(state.iterations()) * chunk);
  g_host = nullptr;
}
BENCHMARK(BM_ReadFileThroughGuestCall)->Arg(64 << 10)->Arg(1 << 20);

void BM_PlainRead(benchmark::State& state) {
  const size_t chunk = size_t(state.range(0));
  std::vector<char> buf(chunk, 0);
  int fd = open(files().file().c_str(), O_RDONLY | O_CLOEXEC);
  for (auto _ : state) {
    if (read(fd, buf.data(), chunk) < ssize_t(chunk)) lseek(fd, 0, SEEK_SET);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(i64(state.iterations()) * i64(chunk));
  close(fd);
}
BENCHMARK(BM_PlainRead)->Arg(64 << 10)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
