// Python's json module as the peer: its verdict on each of a list of one-line texts, "ok" or "bad " + why.
#pragma once
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/fixtures/run_program.h"
#include "tests/fixtures/temp_dir.h"

// Each text goes on a line of its own and the peer writes one verdict line for it, so verdict i
// belongs to texts[i].
inline std::vector<std::string> python_json_verdicts(const std::vector<std::string>& texts) {
  static constexpr const char* kPeer = R"(import json, sys
with open(sys.argv[1], encoding="utf-8") as texts, open(sys.argv[2], "w") as out:
    for text in texts:
        try:
            json.loads(text)
            out.write("ok\n")
        except ValueError as e:
            out.write("bad " + str(e) + "\n")
)";
  TempDir dir;
  std::string lines;
  for (const std::string& text : texts) {
    // A line feed inside a text would make the peer read two texts and shift the later verdicts by
    // one.
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    lines += text + '\n';
  }
  write_file(dir / "peer.py", kPeer);
  write_file(dir / "texts", lines);
  const fixtures::Run run = fixtures::run_program(
      {"/usr/bin/python3", dir / "peer.py", dir / "texts", dir / "verdicts"}, {}, dir.path, dir.path);
  EXPECT_EQ(run.exit.code, 0) << run.err;
  std::vector<std::string> verdicts;
  std::istringstream in(read_file(dir / "verdicts"));
  for (std::string verdict; std::getline(in, verdict);) verdicts.push_back(verdict);
  // When the peer stops early, the texts it did not reach get "no verdict", so the result has one
  // entry per text.
  verdicts.resize(texts.size(), "no verdict");
  return verdicts;
}
