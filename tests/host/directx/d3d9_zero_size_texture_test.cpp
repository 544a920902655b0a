// The zero-size texture diagnostic over a small "qelt.exe" and a guest stack laid out by hand.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "cpu/module.h"
#include "host/core.h"
#include "host/directx/d3d9_handlers.h"
#include "tests/fixtures/pe_writer.h"
#include "tests/fixtures/stderr_lines.h"
#include "tests/host/directx/d3d9_fixture.h"

namespace {

namespace host = qelt::host;
using namespace d3d9_test;
using namespace std::chrono_literals;

// Checks the report written when a texture is asked for with a zero width or height. A small
// module is loaded into guest memory, a stack is laid out in which some words look like return
// addresses into it, and the report's lines are compared with what was planted. Two tests call the
// report directly and one reaches it through CreateTexture. Since the later line comes from
// another thread, the direct tests send standard error to a file and poll it until that line
// appears.
constexpr u32 kImageBase = 0x18000000;

// The module is shared by all the tests and stays loaded, while each test gets its own guest
// thread with its own stack and TEB.
class ZeroSizeTexture : public D3d9Binding {
 protected:
  // The game: calls (0xE8) end before RVAs 0x1800 and 0x2000, and before 0x800 (too close to the base).
  static void SetUpTestSuite() {
    D3d9Binding::SetUpTestSuite();
    // The static lets the module load once even if the suite's set-up runs again in the same
    // process.
    static const bool loaded = [] {
      fixtures::PeLayout layout;
      layout.image_base = kImageBase;
      layout.body.assign(0x2000, 0x90);
      // A near call is five bytes, the opcode 0xE8 and a 32-bit offset. For the return address
      // 0x1800 the opcode therefore sits at 0x17FB. The other body bytes are 0x90, so no other
      // address there follows a call.
      for (const u32 rva : {0x1800u, 0x2000u}) layout.body[rva - 5 - fixtures::kBodyRva] = 0xE8;
      const std::string path = home() / "qelt.exe";
      fixtures::write_file(path, fixtures::write_pe(layout).bytes);
      if (host::g_host->load_pe_file(path, 0) == nullptr) return false;
      *host::guest(kImageBase + 0x800 - 5) = 0xE8;  // in the headers
      return true;
    }();
    ASSERT_TRUE(loaded);
  }

  ZeroSizeTexture() : thread_(*host::g_host, 0x10000) {}

  // A stack of words from ESP upward; ESP itself.
  u32 stack(const std::vector<std::pair<u32, u32>>& words) {
    // Leaves 0x1000 zeroed bytes between ESP and the top of the stack, so words a test does not
    // set read as 0. Offsets must stay below 0x1000.
    const u32 esp = thread_.stack_top - 0x1000;
    host::g_host->vzero(esp, 0x1000);
    for (const auto& [offset, value] : words) st(esp + offset, value);
    thread_.set_reg(qelt::cpu::ESP, esp);
    return esp;
  }
  // Offset 0x24 of the TEB holds the thread's id, which the report prints in decimal.
  std::string tid() { return std::to_string(ld(thread_.teb + 0x24)); }

  // The lines the diagnostic writes, the later line included: standard error goes to a file, read until that
  // line has come (at most five seconds).
  std::vector<std::string> report_and_wait(const host::TextureRequest& r) {
    const std::string path = home() / "stderr.txt";
    // Text already buffered must go to the real standard error before descriptor 2 is pointed at
    // the file.
    std::fflush(stderr);
    // Keeps the real standard error open under another number so that it can be put back. The
    // redirection affects the whole process meanwhile.
    const int saved = dup(2);
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, 2);
    close(file);
    host::report_zero_size_texture(thread_, r, 0ms);
    std::string text;
    // The call above can return before the later line is written, so the file is read again every
    // millisecond. On a timeout the lines so far are returned and the test's line count fails.
    for (auto until = std::chrono::steady_clock::now() + 5s;
         text.find("later:") == std::string::npos && std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(1ms))
      text = read_file(path);
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::istringstream lines_of(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(lines_of, line);) lines.push_back(line);
    return lines;
  }

  qelt::cpu::Thread thread_;
};

// The line that begins with prefix ("" when none): the later line's thread may log before the stream line.
std::string line_of(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const std::string& line : lines)
    if (line.rfind(prefix, 0) == 0) return line;
  return "";
}

// Two hex digits per byte in memory order, with a space after every fourth: bytes 1 to 5 give
// "01020304 05". A full group at the end keeps its trailing space, as the report's does.
std::string dump_of(const std::vector<u8>& bytes) {
  std::string text;
  char hex[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
    text += hex;
    if (i % 4 == 3) text += ' ';
  }
  return text;
}

// Resolves each address separately, so a range that is not contiguous on the host still reads
// correctly.
std::vector<u8> bytes_at(u32 addr, u32 n) {
  std::vector<u8> b(n);
  for (u32 i = 0; i < n; ++i) b[i] = *host::guest(addr + i);
  return b;
}

TEST_F(ZeroSizeTexture, TheCallerChainAndTheLoadersStream) {
  const u32 data = block(0x200);
  const u32 blob = data, beg = data + 0x100;
  // Bytes 1 to 64 make every position recognisable; the first little-endian word reads 0x04030201.
  for (u32 i = 0; i < 64; ++i) *host::guest(beg + i) = u8(i + 1);
  st(blob + 4, beg + 40);   // cur
  st(blob + 8, beg + 60);   // end
  st(blob + 12, beg);       // beg
  const u32 loader = kImageBase + 0x1ACBAB;
  // Only 0x1800 and 0x2000 follow a call and lie far enough into the module. 0x1900 follows no
  // call and 0x800 is too near the base. The blob's address is expected 88 bytes above the
  // loader's return address, here at offset 108.
  stack({{0, kImageBase + 0x1800}, {8, kImageBase + 0x1900}, {12, kImageBase + 0x800}, {16, kImageBase + 0x2000},
         {20, loader}, {20 + 88, blob}});
  const std::vector<std::string> lines = report_and_wait({0, 16, 1, 0x200, 21, 1});
  ASSERT_EQ(lines.size(), 4u);
  // The usage is printed in hex and the format in decimal, so 0x200 appears as 200 and 21 as 21.
  EXPECT_EQ(lines[0], "[d3d9] CreateTexture(w=0,h=16,levels=1,usage=200,fmt=21,pool=1) tid=" + tid() +
                          " caller chain: 1800 2000");
  char expected[160];
  std::snprintf(expected, sizeof expected, "[d3d9]   blob=%08x: ", blob);
  EXPECT_EQ(lines[1], expected + dump_of(bytes_at(blob, 64)));
  u32 region = 0, size = 0;
  ASSERT_TRUE(host::g_host->vregion(beg, &region, &size));
  std::snprintf(expected, sizeof expected, "[d3d9]   stream beg=%08x cur=%08x end=%08x region=%08x+%x; first48: ", beg,
                beg + 40, beg + 60, region, size);
  // The second dump starts 16 bytes before cur and runs 32 bytes past it: cur is beg + 40 and the
  // dump covers beg + 24 to beg + 71.
  EXPECT_EQ(line_of(lines, "[d3d9]   stream "), expected + dump_of(bytes_at(beg, 48)) + " | before-cur: " + dump_of(bytes_at(beg + 24, 48)));
  std::snprintf(expected, sizeof expected, "[d3d9]   later: beg=%08x first16 04030201 08070605 0c0b0a09 100f0e0d",
                beg);
  EXPECT_EQ(line_of(lines, "[d3d9]   later: "), expected);
}

TEST_F(ZeroSizeTexture, ABlobAtTheTopOfTheWindowWrapsAndAStreamOutsideEveryRegionSaysSo) {
  // These words belong to guest memory shared with other tests, so they are saved and put back.
  const u32 saved_low = ld(0), saved_high = ld(0xFFFFFFFC);
  st(0xFFFFFFFC, 0xDDCCBBAA);
  st(0, 0x44332211);
  const u32 blob = 0xFFFFFFF8;  // its cur, end and beg wrap to 0x0, 0x4 and 0x8: zeroes but for the words above
  stack({{4, kImageBase + 0x1ACBAB}, {4 + 88, blob}});
  const std::vector<std::string> lines = report_and_wait({16, 0, 0, 0, 21, 0});
  // Restored before the first assertion, since a failing ASSERT would leave the test early.
  st(0, saved_low);
  st(0xFFFFFFFC, saved_high);
  ASSERT_EQ(lines.size(), 4u);
  // The searched text is 14 characters long, so finding it 14 from the end means that nothing
  // follows it.
  EXPECT_EQ(lines[0].find(" caller chain:"), lines[0].size() - 14) << "no return address into the game";
  // The word at 0xFFFFFFFC is dumped as aabbccdd and the next one comes from address 0, which
  // shows the dump crossing the top of the address space.
  EXPECT_EQ(lines[1].rfind("[d3d9]   blob=fffffff8: 00000000 aabbccdd 11223344 ", 0), 0u) << lines[1];
  EXPECT_NE(line_of(lines, "[d3d9]   stream beg=").find(" region=NONE 00000000+0; first48: "), std::string::npos);
}

// A normal 16x16 create must stay silent, so the report costs ordinary textures no log lines.
TEST_F(ZeroSizeTexture, ThroughCreateTextureOnlyForAZeroSize) {
  const u32 d3d9 = create_d3d9();
  const u32 device = create_device(d3d9);
  const u32 out = block(4);
  const std::vector<std::string> sized = stderr_lines(
      [&] { EXPECT_EQ(call(device, "IDirect3DDevice9::CreateTexture", {16, 16, 1, 0, 21, 1, out, 0}), 0u); });
  EXPECT_TRUE(sized.empty());
  call(ld(out), "IDirect3DTexture9::Release");
  const std::vector<std::string> zero =
      stderr_lines([&] { call(device, "IDirect3DDevice9::CreateTexture", {0, 16, 1, 0, 21, 1, out, 0}); });
  ASSERT_FALSE(zero.empty());
  // The report has to be the first line, ahead of anything the create itself logs.
  EXPECT_EQ(zero[0].rfind("[d3d9] CreateTexture(w=0,h=16,levels=1,usage=0,fmt=21,pool=1) tid=", 0), 0u) << zero[0];
  // The test does not settle whether a zero-size create succeeds; if an object comes back, it is
  // released.
  if (ld(out) != 0) call(ld(out), "IDirect3DTexture9::Release");
  call(device, "IDirect3DDevice9::Release");
  call(d3d9, "IDirect3D9::Release");
}

}  // namespace
