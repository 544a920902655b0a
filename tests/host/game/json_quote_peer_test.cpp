// Python as the peer: random byte strings, scrubbed, equal Python's decode with "replace", and their quoted
// form is valid UTF-8 that Python's json module reads back as that same text.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host/core.h"
#include "host/game/game_state.h"
#include "tests/fixtures/run_program.h"
#include "tests/fixtures/temp_dir.h"

namespace {

constexpr const char* kPeer = R"(import json, sys
with open(sys.argv[1]) as rows, open(sys.argv[2], "w") as out:
    for row in rows:
        raw_hex, quoted_hex = (row.split(" ") + [""])[:2]
        text = bytes.fromhex(raw_hex).decode("utf-8", "replace")
        quoted_reads_back = json.loads(bytes.fromhex(quoted_hex).decode("utf-8")) == text
        out.write("x" + text.encode("utf-8").hex() + (" ok" if quoted_reads_back else " bad") + "\n")
)";

std::string hex(const std::string& s) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : s) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Strings weighted towards the bytes where UTF-8 decoders differ: continuation bytes and the lead bytes at the
// edges of their ranges.
std::string random_bytes(std::mt19937& rng) {
  static const unsigned char kEdges[] = {0x00, 0x1F, 0x22, 0x5C, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                         0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0,
                                         0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  std::string s(rng() % 13, '\0');
  for (char& c : s) {
    switch (rng() % 4) {
      case 0: c = char(rng() % 0x80); break;
      case 1: c = char(0x80 + rng() % 0x40); break;
      case 2: c = char(kEdges[rng() % std::size(kEdges)]); break;
      default: c = char(rng() % 256); break;
    }
  }
  return s;
}

TEST(JsonQuotePeer, RandomBytesAgreeWithPython) {
  TempDir dir;
  std::mt19937 rng(52);
  std::vector<std::string> inputs(10000);
  std::ostringstream rows;
  for (std::string& s : inputs) {
    s = random_bytes(rng);
    rows << hex(s) << ' ' << hex(qelt::host::state::json_quote(s)) << '\n';
  }
  write_file(dir / "peer.py", kPeer);
  write_file(dir / "rows", rows.str());
  const fixtures::Run run =
      fixtures::run_program({"/usr/bin/python3", dir / "peer.py", dir / "rows", dir / "decoded"}, {}, dir.path,
                            dir.path);
  ASSERT_EQ(run.exit.code, 0) << run.err;

  std::istringstream decoded(read_file(dir / "decoded"));
  size_t mismatches = 0;
  for (const std::string& s : inputs) {
    std::string expected, verdict;  // "x" and the hex digits, then "ok" or "bad"
    ASSERT_TRUE(decoded >> expected >> verdict);
    const bool same = "x" + hex(qelt::host::utf8_scrub(s)) == expected;
    EXPECT_TRUE(same) << hex(s);
    EXPECT_EQ(verdict, "ok") << hex(s);
    if (!same || verdict != "ok") ++mismatches;
    if (mismatches > 10) break;
  }
}

}  // namespace
