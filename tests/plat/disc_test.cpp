/*
 * Reads one small disc tree through a plain folder, an ISO 9660 image and a UDF-only image and
 * expects nearly the same answers from all three. forms() builds them once and patches bytes in
 * the images to get loops, names with separators and damaged files. The DiscTreeTest cases run
 * once per form, each on a newly opened tree; the DiscImage tests cover what only images can show.
 * The tests only read the shared forms, so their order doesn't matter.
 */
#include "plat/disc.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "tests/fixtures/disc_images.h"
#include "tests/fixtures/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// mt19937 gives the same sequence on every platform, so a seed always yields the same bytes. Their
// irregularity makes a read from a wrong offset show up.
std::string pattern(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (char& c : s) c = char(rng());
  return s;
}

// 5000 bytes are two full sectors of 2048 and 904 bytes of a third, so reads can cross a sector's
// end and stop inside one.
const std::string kBig = pattern(5000, 1);

// One tree as a folder, an ISO 9660 image and a UDF-only image. In each, Setup/Loop is Setup itself (a
// symbolic link, or a directory record patched to its parent's extent), and in the images the name of
// Trap's one file is patched to "s/../../bad".
struct Forms {
  // Must stay the first member: the paths below are initialised from it in order of declaration.
  TempDir dir;
  std::string folder = dir / "disc";
  std::string iso = dir / "disc.iso";
  std::string udf = dir / "udf.iso";
  std::string cut = dir / "cut.iso";      // the ISO ending in the middle of Setup/Data/Big.bin
  std::string split = dir / "split.iso";  // the UDF image whose Big.bin has a first extent of one sector

  Forms() {
    fs::create_directories(folder + "/Setup/Data");
    // Loop starts as a real folder so that the images get a record of its own to patch. The folder
    // form swaps it for a link afterwards.
    fs::create_directories(folder + "/Setup/Loop");
    fs::create_directories(folder + "/Mixed Case");
    fs::create_directories(folder + "/Trap");
    write_file(folder + "/Group1.cab", "cabinet");
    write_file(folder + "/empty.bin", "");
    write_file(folder + "/Mixed Case/ReadMe.TXT", "read me");
    write_file(folder + "/Setup/Data/.hidden", "h");
    write_file(folder + "/Setup/Data/Big.bin", kBig);
    // The name has as many characters as "s/../../bad", 11, so the patch shifts nothing in the
    // image. A real folder can't hold the patched name and keeps this one.
    write_file(folder + "/Trap/s_.._.._bad", "x");
    fixtures::make_iso(folder, iso);
    fixtures::make_udf_only(folder, udf);
    fs::remove(folder + "/Setup/Loop");
    // The target "." is resolved from the folder that holds the link, which is Setup.
    fs::create_directory_symlink(".", folder + "/Setup/Loop");

    std::string bytes = read_file(iso);
    // The file's first 64 bytes are enough to find where its data starts; keeping 2500 bytes from
    // there ends the image halfway through it.
    const std::size_t at = bytes.find(kBig.substr(0, 64));
    if (at == std::string::npos) throw std::runtime_error("Big.bin not found in the image");
    write_file(cut, bytes.substr(0, at + 2500));
    loop_iso(bytes);
    if (fixtures::patch_all(bytes, fixtures::ucs2be("s_.._.._bad"), fixtures::ucs2be("s/../../bad")) == 0)
      throw std::runtime_error("no Joliet name to patch");
    write_file(iso, bytes);

    bytes = read_file(udf);
    // Made before the patches below, so this image differs from the tool's output in Big.bin's
    // extent only.
    write_file(split, first_extent_of_one_sector(bytes, kBig.size()));
    loop_udf(bytes);
    if (fixtures::patch_all(bytes, "\x08s_.._.._bad", "\x08s/../../bad") == 0)
      throw std::runtime_error("no UDF name to patch");
    write_file(udf, bytes);
  }

  static void loop_iso(std::string& bytes) {
    const std::size_t loop = fixtures::joliet_record(bytes, "Loop"), setup = fixtures::joliet_record(bytes, "Setup");
    // With Setup's extent in its record, Loop lists Setup's own contents, Loop included.
    bytes.replace(loop + 2, 8, bytes.substr(setup + 2, 8));  // the extent, little- and big-endian
  }

  // The image with the first allocation descriptor of the one file entry (tag 261) of `size` bytes cut to one
  // sector: the rest of the file then lies in extents that aren't there.
  static std::string first_extent_of_one_sector(std::string bytes, std::uint64_t size) {
    // Reads a little-endian number from its highest byte down. The cast to uint8_t keeps a byte of
    // 80 or more from being sign-extended into the bits above it.
    auto u32 = [&](std::size_t at) {
      std::uint32_t v = 0;
      for (int i = 3; i >= 0; --i) v = v << 8 | std::uint8_t(bytes[at + std::size_t(i)]);
      return v;
    };
    for (std::size_t fe = 0; fe + 2048 <= bytes.size(); fe += 2048) {
      // 261 is 0x0105, stored as 05 01. The file's length has 64 bits at +56, so its upper half at
      // +60 must be zero for the 32-bit comparison to hold.
      if (bytes[fe] != 5 || bytes[fe + 1] != 1 || u32(fe + 56) != size || u32(fe + 60) != 0) continue;
      // The low three bits of the ICB flags give the kind of allocation descriptor; 0 is the short
      // one, whose length comes first.
      if ((bytes[fe + 16 + 18] & 7) != 0) throw std::runtime_error("not a short allocation descriptor");
      // The descriptors follow the 176 fixed bytes and the extended attributes, whose length is at
      // +168.
      const std::size_t ad = fe + 176 + u32(fe + 168);
      // The top two bits of an extent's length give its type and are masked off. One extent as
      // long as the file means that there is no second.
      if ((u32(ad) & 0x3FFFFFFF) != size) throw std::runtime_error("file in more than one extent already");
      bytes.replace(ad, 4, std::string("\x00\x08\x00\x00", 4));  // 2048, little-endian
      return bytes;
    }
    throw std::runtime_error("no file entry of that size");
  }

  // The file identifier descriptor (tag 257, its name's length at +19, the name at +38) of `name`.
  static std::size_t udf_fid(const std::string& bytes, const std::string& name) {
    // The same bytes may occur elsewhere, so a hit counts only if a descriptor fits around it. The
    // length includes the leading 08 byte: 5 for "Loop".
    for (std::size_t at : fixtures::find_all(bytes, "\x08" + name)) {
      if (at < 38) continue;
      std::size_t fid = at - 38;
      if (bytes[fid] == 1 && bytes[fid + 1] == 1 && std::uint8_t(bytes[fid + 19]) == name.size() + 1) return fid;
    }
    throw std::runtime_error("no UDF identifier of " + name);
  }
  static void loop_udf(std::string& bytes) {
    const std::size_t loop = udf_fid(bytes, "Loop"), setup = udf_fid(bytes, "Setup");
    bytes.replace(loop + 24, 6, bytes.substr(setup + 24, 6));  // the file entry's block and partition
  }
};

// Made once per process, removed at its end.
const Forms& forms() {
  // Built at the first call. If the constructor throws, the next call tries again.
  static const Forms f;
  return f;
}

class DiscTreeTest : public testing::TestWithParam<const char*> {
 protected:

  // As a std::string, so that == compares the text and not the pointers.
  std::string kind() const { return GetParam(); }
  bool image() const { return kind() != "folder"; }
  std::string origin() const {
    return kind() == "folder" ? forms().folder : kind() == "iso" ? forms().iso : forms().udf;
  }
  // A failed image is reported here but still returned as null, so each test asserts the tree
  // before using it.
  std::unique_ptr<plat::DiscTree> open() const {
    if (!image()) return plat::open_folder_tree(origin());
    std::string error;
    auto tree = plat::open_image_tree(origin(), error);
    EXPECT_TRUE(tree) << error;
    return tree;
  }

  // A set, because the forms need not list their entries in the same order.
  static std::set<std::string> names(const std::vector<plat::DiscEntry>& entries) {
    std::set<std::string> out;
    for (const auto& e : entries) out.insert(e.name);
    return out;
  }
};

TEST_P(DiscTreeTest, StatsAndListsIgnoringCase) {
  auto tree = open();
  ASSERT_TRUE(tree);
  struct StatCase {
    const char* path;
    bool exists, folder;
    std::uint64_t size;
  };
  // Case, a leading slash and doubled slashes make no difference. Folders and missing paths have
  // size 0, and a path that goes on below a file doesn't exist.
  const StatCase stats[] = {
      {"", true, true, 0},
      {"Group1.cab", true, false, 7},
      {"/GROUP1.cab", true, false, 7},
      {"setup/data/BIG.BIN", true, false, 5000},
      {"Setup//Data/.hidden", true, false, 1},
      {"mixed case/readme.txt", true, false, 7},
      {"empty.bin", true, false, 0},
      {"Setup", true, true, 0},
      {"missing", false, false, 0},
      {"Setup/missing/Big.bin", false, false, 0},
      {"Group1.cab/inside", false, false, 0},
  };
  for (const auto& c : stats) {
    plat::DiscStat s = tree->stat(c.path);
    EXPECT_EQ(s.exists, c.exists) << c.path;
    EXPECT_EQ(s.folder, c.folder) << c.path;
    EXPECT_EQ(s.size, c.size) << c.path;
  }
  // Distinct folders need distinct nodes, or the comparison that reveals a loop would match any
  // folder.
  EXPECT_NE(tree->stat("").node, tree->stat("Setup").node);

  struct ListCase {
    const char* path;
    bool ok;
    std::set<std::string> names;
  };
  const ListCase lists[] = {
      {"", true, {"Group1.cab", "empty.bin", "Mixed Case", "Setup", "Trap"}},
      {"SETUP", true, {"Data", "Loop"}},
      {"setup/data", true, {".hidden", "Big.bin"}},
      {"Group1.cab", false, {}},
      {"missing", false, {}},
  };
  for (const auto& c : lists) {
    std::vector<plat::DiscEntry> entries;
    EXPECT_EQ(tree->list(c.path, entries), c.ok) << c.path;
    EXPECT_EQ(names(entries), c.names) << c.path;
  }
  std::vector<plat::DiscEntry> entries;
  ASSERT_TRUE(tree->list("Setup/Data", entries));
  for (const auto& e : entries) {
    EXPECT_TRUE(e.stat.exists) << e.name;
    EXPECT_EQ(e.stat.size, e.name == "Big.bin" ? 5000u : 1u) << e.name;
  }

  EXPECT_EQ(tree->display(""), origin());
  EXPECT_EQ(tree->display("Setup/Data"), origin() + "/Setup/Data");
}

TEST_P(DiscTreeTest, ReadsAtAnyOffset) {
  auto tree = open();
  ASSERT_TRUE(tree);
  auto file = tree->open("SETUP/Data/big.bin");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size(), 5000u);
  struct ReadCase {
    std::uint64_t offset;
    std::size_t len, got;
  };
  // 2040 + 16 = 2056 passes the sector's end at 2048. From 4990 only 10 of 100 bytes are left, and
  // at or beyond 5000 a read gives 0.
  const ReadCase reads[] = {
      {0, 16, 16},       {2040, 16, 16},  // across a sector's end
      {0, 5000, 5000},   {4999, 1, 1},   {4990, 100, 10}, {5000, 16, 0}, {1u << 30, 16, 0},
  };
  for (const auto& c : reads) {
    // The filler shows whether read touched the buffer beyond the bytes it reported.
    std::string buf(c.len, '\x55');
    ASSERT_EQ(file->read(buf.data(), c.len, c.offset), c.got) << c.offset;
    // substr throws for a start beyond the end, so the offset is limited to 5000, where it yields
    // an empty string.
    EXPECT_EQ(buf.substr(0, c.got), kBig.substr(std::min<std::size_t>(c.offset, 5000), c.got)) << c.offset;
    EXPECT_EQ(buf.substr(c.got), std::string(c.len - c.got, '\x55')) << "written past the end at " << c.offset;
  }
  auto empty = tree->open("empty.bin");
  ASSERT_TRUE(empty);
  char b;
  EXPECT_EQ(empty->size(), 0u);
  EXPECT_EQ(empty->read(&b, 1, 0), 0u);
  EXPECT_FALSE(tree->open("Setup"));
  EXPECT_FALSE(tree->open("missing"));
  EXPECT_FALSE(tree->open(""));
}

TEST_P(DiscTreeTest, AFolderReachedBelowItselfHasItsIdentity) {
  auto tree = open();
  ASSERT_TRUE(tree);
  // Device and node together identify a folder, so a walk down the tree can tell that Setup/Loop
  // is Setup again.
  plat::DiscStat setup = tree->stat("Setup"), loop = tree->stat("Setup/Loop");
  EXPECT_TRUE(loop.folder);
  EXPECT_EQ(loop.device, setup.device);
  EXPECT_EQ(loop.node, setup.node);
  std::vector<plat::DiscEntry> entries;
  ASSERT_TRUE(tree->list("Setup/Loop", entries));
  EXPECT_EQ(names(entries), (std::set<std::string>{"Data", "Loop"}));
  EXPECT_EQ(tree->stat("Setup/Loop/Loop/Loop/Data/Big.bin").size, 5000u);
}

TEST_P(DiscTreeTest, ANameWithASeparatorMakesItsFolderUnreadable) {
  auto tree = open();
  ASSERT_TRUE(tree);
  std::vector<plat::DiscEntry> entries;
  EXPECT_TRUE(tree->stat("Trap").folder);
  // In the images one bad name fails the whole listing rather than being skipped. The folder form
  // still has the harmless name and lists it.
  EXPECT_EQ(tree->list("Trap", entries), !image());
  EXPECT_EQ(tree->stat("Trap/s_.._.._bad").exists, !image());
  EXPECT_FALSE(tree->stat("Trap/s/../../bad").exists);
  EXPECT_FALSE(tree->open("Trap/s/../../bad"));
  if (image()) {
    EXPECT_TRUE(entries.empty());
  }
  EXPECT_TRUE(tree->stat("Setup/Data/Big.bin").exists);  // the rest of the tree reads on
}

TEST_P(DiscTreeTest, ReadsFromSeveralThreadsAtOnce) {
  auto tree = open();
  ASSERT_TRUE(tree);
  std::vector<std::thread> threads;
  // One counter per thread, so no two threads write the same element.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        std::vector<plat::DiscEntry> entries;
        // Setup/Data has two entries and Mixed Case one, which is 1 + i % 2.
        if (!tree->list(i % 2 ? "Setup/Data" : "mixed case", entries) || entries.size() != 1u + i % 2) ++wrong[t];
        auto file = tree->open("Setup/Data/Big.bin");
        std::string buf(100, '\0');
        // The highest offset is 3 * 1000 + 49 = 3049, so 100 bytes are there for every read.
        const std::uint64_t at = std::uint64_t(t * 1000 + i);
        if (!file || file->read(buf.data(), 100, at) != 100 || buf != kBig.substr(at, 100)) ++wrong[t];
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

// Names the instances after their form instead of by number.
INSTANTIATE_TEST_SUITE_P(Forms, DiscTreeTest, testing::Values("folder", "iso", "udf"),
                         [](const auto& info) { return std::string(info.param); });

TEST(DiscImage, OpeningPrintsNothing) {
  // Group1.cab is no image: opening it must fail, and just as quietly.
  for (const std::string& path : {forms().iso, forms().udf, forms().folder + "/Group1.cab"}) {
    std::string error;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto tree = plat::open_image_tree(path, error);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << path;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << path;
    EXPECT_EQ(bool(tree), path != forms().folder + "/Group1.cab") << path;
  }
}

TEST(DiscImage, AnImageCutInAFileReadsShort) {
  std::string error;
  auto tree = plat::open_image_tree(forms().cut, error);
  ASSERT_TRUE(tree) << error;
  auto file = tree->open("Setup/Data/Big.bin");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size(), 5000u);
  std::string buf(5000, '\0');
  EXPECT_EQ(file->read(buf.data(), 5000, 0), 2500u);
  EXPECT_EQ(buf.substr(0, 2500), kBig.substr(0, 2500));
  // Offset 3000 is within the recorded size of 5000 but past the 2500 bytes that the image still
  // holds.
  EXPECT_EQ(file->read(buf.data(), 10, 3000), 0u);
}

TEST(DiscImage, AUdfFileInSeveralExtentsIsRefused) {
  std::string error;
  auto tree = plat::open_image_tree(forms().split, error);
  ASSERT_TRUE(tree) << error;
  // The size comes from the file entry, which still says 5000, so only opening the file reveals
  // the split. Other files in the image stay readable.
  EXPECT_EQ(tree->stat("Setup/Data/Big.bin").size, 5000u);
  EXPECT_FALSE(tree->open("Setup/Data/Big.bin"));
  EXPECT_TRUE(tree->open("Setup/Data/.hidden"));
}

TEST(DiscImage, BareIsoNamesLoseTheirVersion) {
  TempDir dir;
  fs::create_directories(dir / "disc/Setup");
  write_file(dir / "disc/Group1.cab", "hi");
  write_file(dir / "disc/Setup/Data.bin", "data");
  // Without Joliet or Rock Ridge the names are stored in capitals with a version, such as
  // GROUP1.CAB;1, and the tree must give group1.cab.
  fixtures::run_image_tool({"/usr/bin/genisoimage", "-quiet", "-o", dir / "bare.iso", dir / "disc"});
  std::string error;
  auto tree = plat::open_image_tree(dir / "bare.iso", error);
  ASSERT_TRUE(tree) << error;
  std::vector<plat::DiscEntry> entries;
  ASSERT_TRUE(tree->list("", entries));
  std::set<std::string> names;
  for (const auto& e : entries) names.insert(e.name);
  EXPECT_EQ(names, (std::set<std::string>{"group1.cab", "setup"}));
  auto file = tree->open("Setup/Data.bin");
  ASSERT_TRUE(file);
  std::string buf(4, '\0');
  EXPECT_EQ(file->read(buf.data(), 4, 0), 4u);
  EXPECT_EQ(buf, "data");
}

TEST(DiscImage, FilesOutliveTheirTree) {
  std::string error;
  auto tree = plat::open_image_tree(forms().iso, error);
  ASSERT_TRUE(tree) << error;
  auto file = tree->open("Setup/Data/Big.bin");
  // The open file must keep what it needs of the image alive by itself, since the tree is gone
  // before the first read.
  tree.reset();
  ASSERT_TRUE(file);
  std::string buf(10, '\0');
  EXPECT_EQ(file->read(buf.data(), 10, 100), 10u);
  EXPECT_EQ(buf, kBig.substr(100, 10));
}

}  // namespace
