/*
 * Makes overlay files and runs whole searches for the directory tests. A search calls the guest's
 * find functions on one guest record, which is decoded into a Listing after each hit because the
 * next call reuses it. The handle is closed once the last error has been saved.
 */
#include "tests/host/kernel32/k32_dir_fixture.h"

#include <cstring>
#include <filesystem>

#include "host/core.h"
#include "recomp/guest_mem.h"

namespace k32_dir_test {

std::vector<std::string> Listing::names() const {
  std::vector<std::string> out;
  for (const Found& f : found) out.push_back(f.name);
  return out;
}

void DirTest::overlay_file(const std::string& rest, const std::string& bytes) {
  std::filesystem::path p = overlay() + "/" + rest;
  std::filesystem::create_directories(p.parent_path());
  write_file(p, bytes);
}

Listing DirTest::list(Guest& g, const std::string& pattern, bool wide) {
  u32 record = guest_alloc(0x1000);
  u32 path = wide ? g.wide(qelt::host::utf8_to_u16(pattern)) : g.ansi(pattern);
  Listing out;
  u32 h = g.call(wide ? "FindFirstFileW" : "FindFirstFileA", {path, record});
  // A failed first call leaves no handle to close.
  if (h == kBad) {
    out.error = g.last_error();
    return out;
  }
  const char* next = wide ? "FindNextFileW" : "FindNextFileA";
  do {
    const unsigned char* r = host(record);
    std::string name = wide ? qelt::host::u16_to_utf8(wide_at(record + 44)) : text_at(record + 44);
    u32 attributes, high, low;
    std::memcpy(&attributes, r, 4);
    std::memcpy(&high, r + 28, 4);
    std::memcpy(&low, r + 32, 4);
    // The high word is widened before the shift, so high 1 and low 5 give 4294967301.
    out.found.push_back({name, attributes, (unsigned long long)high << 32 | low});
  } while (g.call(next, {h, record}));
  out.error = g.last_error();
  EXPECT_EQ(g.call("FindClose", {h}), 1u);
  return out;
}

std::string DirTest::text_at(u32 addr) { return reinterpret_cast<const char*>(host(addr)); }

std::u16string DirTest::wide_at(u32 addr) { return qelt::host::w2s(addr); }

}  // namespace k32_dir_test
