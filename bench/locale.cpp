// The code-page conversions called by a translated caller (caller -> stub -> bridge -> conversion -> back)
// on 1 MiB of text, each as a size query plus the conversion, against one glibc iconv pass over the same
// text: MultiByteToWideChar(65001) of mixed valid UTF-8 against iconv UTF-8 -> UTF-16LE,
// WideCharToMultiByte(65001) against iconv UTF-16LE -> UTF-8, and code page 1252 against a plain loop that
// turns each byte into a unit.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cpu/thread.h"
#include "host/core.h"
#include "host/kernel32/k32_misc.h"
#include "tests/guest/kit.h"

namespace recomp {

constexpr u32 kTarget = 0x00600000;    // the function to call
constexpr u32 kArgCount = 0x00600004;  // how many arguments to push
constexpr u32 kArgs = 0x00600008;      // the arguments, kArgs[0] pushed last
constexpr u32 kCaller = 0x401000;

// push the arguments, last first; call [kTarget]; ret
u32 f_401000(Ctx* c) {
  kit::Regs r(c);
  for (u32 i = r.ld32(kArgCount); i-- > 0;) r.push(r.ld32(kArgs + 4 * i));
  kit::call_indirect(r, 0x401020, r.ld32(kTarget));
  return kit::ret(r);
}

extern const TableRow table[] = {{kCaller, f_401000}};
extern const u32 table_size = 1;
extern const ResumeRow resume_table[1] = {{0, nullptr}};
extern const u32 resume_size = 0;

}  // namespace recomp

namespace {

using u32 = unsigned;
constexpr size_t kText = 1 << 20;

std::string iconv_once(iconv_t cd, const std::string& in, std::string& out) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char* dst = out.data();
  size_t dst_left = out.size();
  if (iconv(cd, &src, &src_left, &dst, &dst_left) == size_t(-1)) return {};
  return std::string(out.data(), out.size() - dst_left);
}

std::string convert(const char* from, const char* to, const std::string& in) {
  iconv_t cd = iconv_open(to, from);
  std::string out(4 * in.size() + 4, '\0');
  std::string result = iconv_once(cd, in, out);
  iconv_close(cd);
  return result;
}

// About 1 MiB of UTF-8 from random code points of every encoded length, and its UTF-16LE.
struct Text {
  std::string utf8, utf16;
  Text() {
    const u32 ranges[][2] = {{1, 0x7F}, {0x80, 0x7FF}, {0x800, 0xD7FF}, {0xE000, 0xFFFF}, {0x10000, 0x10FFFF}};
    const u32 bytes_of[] = {1, 2, 3, 3, 4};
    std::mt19937 rng(1252);
    std::string utf32;
    for (size_t utf8_size = 0; utf8_size < kText;) {
      const u32 r = rng() % 5;
      const u32 cp = ranges[r][0] + rng() % (ranges[r][1] - ranges[r][0] + 1);
      utf32.append({char(cp), char(cp >> 8), char(cp >> 16), char(cp >> 24)});
      utf8_size += bytes_of[r];
    }
    utf8 = convert("UTF-32LE", "UTF-8", utf32);
    utf16 = convert("UTF-32LE", "UTF-16LE", utf32);
  }
};

const Text& text() {
  static const Text t;
  return t;
}

// A Host with the system-service functions registered and a guest thread with a source and a destination
// buffer.
struct Process {
  std::unique_ptr<qelt::host::Host> host = std::make_unique<qelt::host::Host>();
  std::unique_ptr<qelt::cpu::Thread> thread;
  u32 src = 0, dst = 0;

  explicit Process(const std::string& source) {
    qelt::host::g_host = host.get();
    qelt::host::init_k32_misc();
    thread = std::make_unique<qelt::cpu::Thread>(*host, 0x10000);
    src = host->valloc(0, source.size(), false, 0x1000);
    dst = host->valloc(0, 4 * source.size(), false, 0x1000);
    std::memcpy(host->base + src, source.data(), source.size());
  }
  ~Process() { qelt::host::g_host = nullptr; }

  // kernel32!fn(args) through the translated caller; 0 also when the stack came back unbalanced.
  u32 call(const char* fn, std::initializer_list<u32> args) {
    recomp::Ctx* c = thread->ctx;
    const u32 esp = c->esp;
    recomp::st32(c, recomp::kTarget, host->import_stub("kernel32.dll", fn));
    recomp::st32(c, recomp::kArgCount, u32(args.size()));
    u32 at = recomp::kArgs;
    for (u32 a : args) recomp::st32(c, std::exchange(at, at + 4), a);
    recomp::push32(c, qelt::cpu::Thread::sentinel());
    const u32 next = recomp::f_401000(c);
    return next == qelt::cpu::Thread::sentinel() && c->esp == esp ? c->eax : 0;
  }
};

// Size query plus conversion of the whole source.
void BM_MultiByteToWideChar(benchmark::State& state, u32 cp, const std::string& source) {
  Process p(source);
  const u32 n = u32(source.size());
  u32 units = 0;
  for (auto _ : state) {
    units = p.call("MultiByteToWideChar", {cp, 0, p.src, n, p.dst, 0});
    benchmark::DoNotOptimize(p.call("MultiByteToWideChar", {cp, 0, p.src, n, p.dst, units}));
  }
  if (units == 0 || p.call("MultiByteToWideChar", {cp, 0, p.src, n, p.dst, units}) != units)
    state.SkipWithError("conversion failed");
  state.SetBytesProcessed(int64_t(state.iterations() * source.size()));
}

void BM_WideCharToMultiByte(benchmark::State& state, const std::string& source) {
  Process p(source);
  const u32 n = u32(source.size() / 2);
  u32 bytes = 0;
  for (auto _ : state) {
    bytes = p.call("WideCharToMultiByte", {65001, 0, p.src, n, p.dst, 0, 0, 0});
    benchmark::DoNotOptimize(p.call("WideCharToMultiByte", {65001, 0, p.src, n, p.dst, bytes, 0, 0}));
  }
  if (bytes != text().utf8.size()) state.SkipWithError("conversion failed");
  state.SetBytesProcessed(int64_t(state.iterations() * source.size()));
}

void BM_Iconv(benchmark::State& state, const char* from, const char* to, const std::string& source) {
  iconv_t cd = iconv_open(to, from);
  std::string out(4 * source.size(), '\0');
  for (auto _ : state) benchmark::DoNotOptimize(iconv_once(cd, source, out).size());
  iconv_close(cd);
  state.SetBytesProcessed(int64_t(state.iterations() * source.size()));
}

void BM_MultiByteToWideCharUtf8(benchmark::State& state) { BM_MultiByteToWideChar(state, 65001, text().utf8); }
BENCHMARK(BM_MultiByteToWideCharUtf8);

void BM_IconvUtf8ToUtf16(benchmark::State& state) { BM_Iconv(state, "UTF-8", "UTF-16LE", text().utf8); }
BENCHMARK(BM_IconvUtf8ToUtf16);

void BM_WideCharToMultiByteUtf8(benchmark::State& state) { BM_WideCharToMultiByte(state, text().utf16); }
BENCHMARK(BM_WideCharToMultiByteUtf8);

void BM_IconvUtf16ToUtf8(benchmark::State& state) { BM_Iconv(state, "UTF-16LE", "UTF-8", text().utf16); }
BENCHMARK(BM_IconvUtf16ToUtf8);

void BM_MultiByteToWideChar1252(benchmark::State& state) { BM_MultiByteToWideChar(state, 1252, text().utf8); }
BENCHMARK(BM_MultiByteToWideChar1252);

void BM_ByteToUnitLoop(benchmark::State& state) {
  const std::string& source = text().utf8;
  std::vector<char16_t> out(source.size());
  for (auto _ : state) {
    for (size_t i = 0; i < source.size(); ++i) out[i] = char16_t(static_cast<unsigned char>(source[i]));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * source.size()));
}
BENCHMARK(BM_ByteToUnitLoop);

}  // namespace

BENCHMARK_MAIN();
