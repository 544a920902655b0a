// A Python script as a test's peer, run in a folder of its own, and a bounded wait for what it brings about.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/run_program.h"
#include "tests/fixtures/temp_dir.h"

// python3 with the script and its arguments; what it prints is kept in its folder.
class PythonPeer {
 public:
  PythonPeer(const char* script, const std::vector<std::string>& args) {
    write_file(dir_ / "peer.py", script);
    std::vector<std::string> argv{"/usr/bin/python3", dir_ / "peer.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    child_ = std::make_unique<fixtures::Child>(argv, fixtures::EnvChanges{}, dir_.path, dir_ / "out", dir_ / "err");
  }
  // Its output once it has ended; a failing peer fails the test.
  std::string out() {
    EXPECT_EQ(child_->wait().code, 0) << read_file(dir_ / "err");
    return read_file(dir_ / "out");
  }
  // The same, line by line.
  std::vector<std::string> lines() {
    std::istringstream text(out());
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }
  // The output so far, while it runs.
  std::string out_so_far() const { return read_file(dir_ / "out"); }

 private:
  TempDir dir_;
  std::unique_ptr<fixtures::Child> child_;
};

// Waits up to 20 s for pred; whether it came true.
inline bool eventually(const std::function<bool()>& pred) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
