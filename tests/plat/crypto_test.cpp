/*
 * Checks plat::Md5 against known digests, with each text fed to update() in pieces of several
 * sizes.
 */
#include "plat/crypto.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Md5, DigestsInPiecesAsWhole) {
  struct Case {
    std::string text, digest;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
      {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
  };
  // MD5 works on 64-byte blocks, so pieces of 1 and 7 leave blocks partly filled. The size + 1
  // takes a text whole and keeps the step above zero for the empty one.
  for (const auto& c : cases)
    for (std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(65536), c.text.size() + 1}) {
      plat::Md5 md5;
      for (std::size_t at = 0; at < c.text.size(); at += piece)
        md5.update(c.text.data() + at, std::min(piece, c.text.size() - at));
      EXPECT_EQ(md5.hex_digest(), c.digest) << c.text.size() << " bytes in pieces of " << piece;
    }
}

}  // namespace
