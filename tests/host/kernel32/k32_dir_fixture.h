// The file-function Host over a temporary game folder and overlay, with helpers for searches and the guest
// buffers the path functions fill.
#pragma once
#include <string>
#include <vector>

#include "tests/host/kernel32/k32_file_fixture.h"

namespace k32_dir_test {

using k32_file_test::Guest;
using k32_file_test::kBad;
using k32_file_test::kRead;
using k32_file_test::kWrite;
using u32 = unsigned;

// One result of a search.
struct Found {
  std::string name;
  u32 attributes;
  unsigned long long size;
  bool operator==(const Found&) const = default;
};

// What a search gave: its results in order, and the last error after FindFirstFile failed or after the
// FindNextFile that ended it.
struct Listing {
  std::vector<Found> found;
  u32 error;
  std::vector<std::string> names() const;
};

class DirTest : public k32_file_test::FileTest {
 protected:
  // A file of the overlay, its folders made.
  void overlay_file(const std::string& rest, const std::string& bytes);
  // Every result of FindFirstFileA/W and FindNextFileA/W for a pattern; the handle is closed at the end.
  Listing list(Guest& g, const std::string& pattern, bool wide = false);
  // The zero-terminated text at a guest address.
  static std::string text_at(u32 addr);
  static std::u16string wide_at(u32 addr);
};

}  // namespace k32_dir_test
