/*
 * Tests the disc checks, executable checksum and cabinet extraction on the same content held as a
 * folder, an ISO 9660 image and a UDF-only image. A single Disc, built on first use, supplies all
 * three forms and a truncated image. Expected results come from outside the code under test:
 * md5sum for the digest and cabextract for the members. The tests that are not parameterised build
 * small folders or broken images of their own, or reuse the shared disc.
 */
#include "app/disc_source.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>

#include "app/cab.h"
#include "cab_fixture.h"
#include "tests/fixtures/disc_images.h"

namespace qelt::app::test {
namespace {

namespace fs = std::filesystem;

// Relative to the disc root, so it can be appended to the folder's path or to an image's path in
// an expected message.
const char kExe[] = "Patch Ver 1.2 (Must Do)/Qelt.exe";

// The generator's sequence is fixed by the standard, so a seed gives the same bytes in each run.
std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (char& c : s) c = char(rng());
    return s;
}

// The digest by the system's own tool.
std::string md5sum(const std::string& path) {
    TempDir out;
    fixtures::Run r = fixtures::run_program({"/usr/bin/md5sum", path}, {}, out.path, out.path);
    // The tool prints the 32 hexadecimal digits first and the file name after them, so shorter
    // output cannot hold a digest.
    if (r.exit.code != 0 || r.out.size() < 32) throw std::runtime_error("md5sum failed: " + r.err);
    return r.out.substr(0, 32);
}

// A disc folder with a cabinet and the patched executable (2.5 MiB, over three 1 MiB chunks), and its
// ISO 9660 and UDF-only images; `cut` is the ISO ending in the middle of the executable.
struct Disc {
    // Must stay the first member: members are initialised in declaration order, and the paths
    // below are made from it.
    TempDir dir;
    std::string folder = dir / "disc";
    std::string iso = dir / "disc.iso";
    std::string udf = dir / "udf.iso";
    std::string cut = dir / "cut.iso";
    std::string exe_bytes = random_bytes(2621440, 3);
    std::map<std::string, std::string> members;

    Disc() {
        fs::create_directories(folder + "/Patch Ver 1.2 (Must Do)");
        // The length is the sum of the three member sizes listed below, 73010 bytes, which makes
        // blocks of 32768, 32768 and 7474 bytes. The first member therefore runs into the third
        // block, where the other two lie.
        std::vector<std::uint8_t> data = sample_data(70001 + 3000 + 9, 5);
        CabLayout layout;
        layout.folders.push_back({kMszipType, mszip_blocks(data)});
        layout.files = members_in_order({{"_0123456789ABCDEF0123456789ABCDEF", 70001}, {"b.dat", 3000}, {"c.txt", 9}});
        write_file(folder + "/Group1.cab", write_cab(layout));
        ::write_file(folder + "/Korvane(R).msi", "msi");
        ::write_file(folder + "/" + kExe, exe_bytes);
        fixtures::make_iso(folder, iso);
        fixtures::make_udf_only(folder, udf);
        std::string bytes = read_file(iso);
        // Random content makes the first 64 bytes enough to locate the file in the image. The cut
        // copy keeps 1500000 of its 2621440 bytes, so it ends inside the second 1 MiB chunk.
        const std::size_t at = bytes.find(exe_bytes.substr(0, 64));
        if (at == std::string::npos) throw std::runtime_error("Qelt.exe not found in the image");
        ::write_file(cut, bytes.substr(0, at + 1500000));
    }
};

// Built once and shared by the tests, which must not change it. If the constructor throws, the
// next call tries again.
const Disc& disc() {
    static const Disc d;
    return d;
}

std::unique_ptr<plat::DiscTree> open_source(const std::string& kind) {
    if (kind == "folder") return plat::open_folder_tree(disc().folder);
    std::unique_ptr<plat::DiscTree> tree;
    // EXPECT is used because ASSERT cannot return from a function with a result. After a failed
    // mount the caller's ASSERT_TRUE on the tree stops the test.
    EXPECT_EQ(mount_image(kind == "iso" ? disc().iso : disc().udf, tree), "");
    return tree;
}

class DiscSourceTest : public testing::TestWithParam<const char*> {};

TEST_P(DiscSourceTest, IsADiscWithTheSupportedExecutable) {
    auto source = open_source(GetParam());
    ASSERT_TRUE(source);
    EXPECT_TRUE(is_disc(*source));
    // The executable lies in the patch folder, not at the root, so the disc must not pass for an
    // installed game.
    EXPECT_FALSE(is_installed(*source));
    EXPECT_FALSE(has_dlls(*source));
    // The digest is taken from the folder's copy for the images too, so it also shows that an
    // image gives back the same bytes.
    const std::string digest = md5sum(disc().folder + "/" + kExe);
    EXPECT_EQ(check_exe(*source, kExe, digest), "");
}

TEST_P(DiscSourceTest, CabinetExtractsLikeCabextractOnTheFolder) {
    auto source = open_source(GetParam());
    ASSERT_TRUE(source);
    MemberSink sink;
    // The case differs from the file's real name Group1.cab on purpose: the lookup must ignore
    // case in each of the three forms.
    EXPECT_EQ(cab_extract(*source, {"group1.CAB"}, sink.callbacks()), "");
    EXPECT_EQ(sink.opened, sink.closed);
    auto peer = cabextract(disc().folder + "/Group1.cab");
    ASSERT_EQ(peer.status, 0);
    EXPECT_EQ(peer.files.size(), 3u);
    EXPECT_TRUE(sink.files == peer.files) << describe(sink.files) << "vs " << describe(peer.files);
    // Group2.cab is not on this disc, and the total must equal the size of Group1.cab alone: a
    // missing cabinet adds nothing.
    EXPECT_EQ(cab_total_size(*source, {"Group1.cab", "Group2.cab"}), fs::file_size(disc().folder + "/Group1.cab"));
    // For extraction a missing cabinet is an error. The expected text uses display() because the
    // shown path depends on the form of the source.
    EXPECT_EQ(cab_extract(*source, {"Group1.cab", "Group11.cab"}, sink.callbacks()),
              "cannot open " + source->display("Group11.cab"));
}

// The parameter serves as the test name, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Forms, DiscSourceTest, testing::Values("folder", "iso", "udf"),
                         [](const auto& info) { return std::string(info.param); });

TEST(DiscSource, TellsDiscsInstalledGamesAndDllsApart) {
    struct Case {
        const char* name;
        std::vector<const char*> files;
        bool disc, installed, dlls;
    };
    // A disc needs both a cabinet and the package, an installed game both Qelt.exe and
    // cache/root.pak, and the DLL check all three libraries; the cases with one part missing pin
    // this down. Names match in any case.
    const Case cases[] = {
        {"disc", {"Group1.cab", "Korvane(R).msi"}, true, false, false},
        {"disc_other_case", {"GROUP1.CAB", "korvane(r).MSI"}, true, false, false},
        {"cabinet_without_package", {"Group1.cab"}, false, false, false},
        {"package_without_cabinet", {"Korvane(R).msi"}, false, false, false},
        {"installed", {"Qelt.exe", "cache/root.pak"}, false, true, false},
        {"executable_alone", {"Qelt.exe"}, false, false, false},
        {"installed_with_dlls",
         {"Qelt.exe", "Cache/Root.pak", "msvcr90.dll", "d3dx9_42.dll", "d3dcompiler_42.dll"},
         false,
         true,
         true},
        {"two_dlls", {"msvcr90.dll", "d3dx9_42.dll"}, false, false, false},
        {"empty", {}, false, false, false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        for (const char* f : c.files) {
            // Needed for entries such as cache/root.pak; for a plain name the parent is the
            // existing temporary folder and nothing happens.
            fs::create_directories(fs::path(dir / f).parent_path());
            ::write_file(dir / f, "x");
        }
        auto source = plat::open_folder_tree(dir.path);
        EXPECT_EQ(is_disc(*source), c.disc) << c.name;
        EXPECT_EQ(is_installed(*source), c.installed) << c.name;
        EXPECT_EQ(has_dlls(*source), c.dlls) << c.name;
    }
    TempDir dir;
    EXPECT_TRUE(is_dir(dir.path));
    ::write_file(dir / "file", "x");
    EXPECT_FALSE(is_dir(dir / "file"));
    EXPECT_FALSE(is_dir(dir / "missing"));
}

TEST(DiscSource, ChecksTheExecutableAgainstTheExpectedDigest) {
    auto source = plat::open_folder_tree(disc().folder);
    const std::string exe = disc().folder + "/" + kExe;
    const std::string digest = md5sum(exe);
    std::string upper = digest;
    for (char& c : upper) c = char(std::toupper(c));
    // Well formed but not the file's digest, so it leads to the unsupported version message and
    // not to the one about the setting.
    const std::string other = "0123456789abcdef0123456789abcdef";
    // Shared by the cases whose expected digest is unusable: empty, 31 digits, 32 characters with
    // a "g" among them, and 33 characters with a trailing space.
    const std::string no_digest =
        "cannot check " + exe + ": no valid expected checksum is set (setting InstallExeMD5)";
    struct Case {
        const char* name;
        std::string path, expected, result;
    };
    const Case cases[] = {
        {"match", kExe, digest, ""},
        {"match_in_upper_case", kExe, upper, ""},
        {"other_release", kExe, other,
         "Unsupported Qelt version: " + exe + " has checksum " + digest + ", but only Qelt 1.2 (" + other +
             ") is supported. Nothing was copied."},
        {"missing_file", "Qelt.exe", digest, "cannot read " + disc().folder + "/Qelt.exe"},
        {"folder", "Patch Ver 1.2 (Must Do)", digest, "cannot read " + disc().folder + "/Patch Ver 1.2 (Must Do)"},
        {"no_expected_digest", kExe, "", no_digest},
        {"too_short", kExe, digest.substr(1), no_digest},
        {"not_hexadecimal", kExe, "g" + digest.substr(1), no_digest},
        {"trailing_space", kExe, digest + " ", no_digest},
    };
    for (const auto& c : cases) EXPECT_EQ(check_exe(*source, c.path, c.expected), c.result) << c.name;
}

TEST(DiscSource, AnImageCutInTheExecutableCannotBeRead) {
    std::unique_ptr<plat::DiscTree> source;
    // Mounting succeeds, and the disc check too, because the cut lies in the executable's data.
    // The damage shows only when that file is read to its end.
    ASSERT_EQ(mount_image(disc().cut, source), "");
    EXPECT_TRUE(is_disc(*source));
    EXPECT_EQ(check_exe(*source, kExe, md5sum(disc().folder + "/" + kExe)),
              "cannot read " + disc().cut + "/" + kExe);
}

TEST(DiscSource, MountsOnlyDiscImages) {
    TempDir dir;
    ::write_file(dir / "empty.iso", "");
    ::write_file(dir / "random.iso", random_bytes(1 << 16, 9));
    fs::copy_file(disc().folder + "/Group1.cab", dir / "Group1.cab");
    // A disc image of another format: sector 16 holds no volume descriptor.
    ::write_file(dir / "other.dmg", std::string(40 * 2048, '\0') + "koly");
    const std::string prefix = "could not mount the disc image: ";
    struct Case {
        std::string path, result;
    };
    // Only the path that doesn't exist gets the system's error text. Whatever exists but is no
    // disc image, a folder included, gets the other message.
    const Case cases[] = {
        {dir / "missing.iso", prefix + "cannot open " + dir / "missing.iso" + ": No such file or directory"},
        {dir / "empty.iso", prefix + dir / "empty.iso" + " is not an ISO 9660 or UDF disc image"},
        {dir / "random.iso", prefix + dir / "random.iso" + " is not an ISO 9660 or UDF disc image"},
        {dir / "Group1.cab", prefix + dir / "Group1.cab" + " is not an ISO 9660 or UDF disc image"},
        {dir / "other.dmg", prefix + dir / "other.dmg" + " is not an ISO 9660 or UDF disc image"},
        {dir.path, prefix + dir.path + " is not an ISO 9660 or UDF disc image"},
        {disc().iso, ""},
        {disc().udf, ""},
    };
    for (const auto& c : cases) {
        std::unique_ptr<plat::DiscTree> tree;
        // Both streams are captured to prove that mounting prints nothing and reports only through
        // its result. Each capture has to be fetched before the next round, as googletest allows
        // one at a time per stream.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(mount_image(c.path, tree), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.path;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.path;
        // The tree must be set exactly when the message is empty.
        EXPECT_EQ(bool(tree), c.result.empty()) << c.path;
    }
}

}  // namespace
}  // namespace qelt::app::test
