/*
 * Checks that installing from a game folder and from an ISO image of it gives the same files, and
 * that failures come back as exact error text, with an empty string for success. One set of source
 * files is built on first use and shared, so the tests only read it and write to temporary folders
 * of their own. The parameterized tests run once for each form of the source. The plain ones patch
 * a copy of the image, link a folder back to its ancestor, or call copy_file directly.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app/disc_source.h"
#include "app/install_steps.h"
#include "cab_fixture.h"
#include "fixture_disc.h"
#include "fixture_tools.h"
#include "tests/fixtures/disc_images.h"

namespace qelt::app::test {
namespace {

namespace fs = std::filesystem;

// An installed game: files at the top, in sub-folders and hidden ones; as a folder and an ISO image.
struct Installed {
    TempDir dir;
    // Both paths are built from dir, so dir has to stay declared before them.
    std::string folder = dir / "game", iso = dir / "game.iso";
    std::map<std::string, std::string> copied;  // what the step copies

    Installed() {
        const std::map<std::string, std::string> files = {
            {"Qelt.exe", sample(40000, 1)}, {"cache/root.pak", sample(30000, 2)}, {"levels/a.lvl", sample(20000, 3)},
            {"levels/deep/b.lvl", sample(10000, 4)}, {"empty.txt", ""}};
        for (const auto& [path, bytes] : files) put(path, bytes);
        put(".hidden", "h");
        put("levels/.hidden", "h");
        put(".git/config", "h");
        // The dotted entries written just above are left out here, so a hidden file that gets
        // installed shows up as a difference.
        copied = files;
        // Comes after the last put(), so that the image is made from the complete folder, hidden
        // entries included.
        fixtures::make_iso(folder, iso);
    }
    void put(const std::string& path, const std::string& bytes) const {
        fs::create_directories(fs::path(folder + "/" + path).parent_path());
        ::write_file(folder + "/" + path, bytes);
    }
};

const Installed& installed() {
    static const Installed i;
    return i;
}

// A mount error only marks the test as failed, because ASSERT cannot be used in a function that
// returns a value. The tree is returned as it stands, so callers check it before using it.
std::unique_ptr<plat::DiscTree> open_tree(const std::string& path) {
    if (fs::is_directory(path)) return plat::open_folder_tree(path);
    std::unique_ptr<plat::DiscTree> tree;
    EXPECT_EQ(mount_image(path, tree), "");
    return tree;
}

class InstallFromFolder : public testing::TestWithParam<const char*> {
protected:
    std::string source() const { return std::string(GetParam()) == "folder" ? installed().folder : installed().iso; }
};

TEST_P(InstallFromFolder, CopiesAllButHiddenEntriesFrom5To95Percent) {
    auto tree = open_tree(source());
    ASSERT_TRUE(tree);
    // 40000 + 30000 + 20000 + 10000 + 0 bytes; the one-byte hidden files do not count.
    EXPECT_EQ(tree_size(*tree, ""), 100000u);
    TempDir out;
    Progress progress;
    std::vector<double> fractions;
    std::vector<std::string> labels;
    progress.changed = [&] {
        fractions.push_back(progress.fraction);
        labels.push_back(progress.current_label());
    };
    ASSERT_EQ(install_from_folder(*tree, out / "game", progress), "");
    EXPECT_TRUE(read_tree(out / "game") == installed().copied) << describe(read_tree(out / "game"));
    EXPECT_FALSE(fs::exists(out / "game/.git"));
    // Five files give six reports: one more than the files, with the empty file reported like the
    // others.
    ASSERT_EQ(fractions.size(), installed().copied.size() + 1);
    EXPECT_EQ(labels.front(), "Copying game files");
    // The first report is left out of the check. From the second on, fractions start at 0.05 or
    // more and may repeat but not fall, since an empty file adds no bytes.
    double last = 0.05;
    for (std::size_t i = 1; i < fractions.size(); ++i) {
        EXPECT_GE(fractions[i], last);
        last = fractions[i];
    }
    EXPECT_DOUBLE_EQ(fractions.back(), 0.95);
}

TEST_P(InstallFromFolder, CancelStopsAfterTheFirstFile) {
    auto tree = open_tree(source());
    ASSERT_TRUE(tree);
    TempDir out;
    Progress progress;
    progress.changed = [&] {
        // The request is made inside the callback at the first fraction above 0, so exactly one
        // file has to be there when the step gives up.
        if (progress.fraction > 0) progress.cancel = true;
    };
    EXPECT_EQ(install_from_folder(*tree, out / "game", progress), "cancelled");
    EXPECT_EQ(read_tree(out / "game").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Forms, InstallFromFolder, testing::Values("folder", "iso"),
                         [](const auto& info) { return std::string(info.param); });

// The image with the Joliet record of "levels" pointed past its end, or at the top folder.
TEST(InstallFromFolder, AnUnreadableOrLoopingSubFolderCannotBeRead) {
    const std::string bytes = read_file(installed().iso);
    auto tree = open_tree(installed().iso);
    ASSERT_TRUE(tree);
    // The node of the top folder serves below as its sector number, which makes "levels" contain
    // the folder it lies in.
    const std::uint32_t top = std::uint32_t(tree->stat("").node);
    TempDir dir;
    struct Case {
        const char* name;
        std::uint32_t sector;
    };
    // ISO sectors hold 2048 bytes, so the first case points ten sectors beyond the last one of the
    // image.
    for (const Case& c : {Case{"past_the_end", std::uint32_t(bytes.size() / 2048 + 10)}, Case{"at_the_top", top}}) {
        std::string patched = bytes;
        fixtures::set_extent(patched, fixtures::joliet_record(patched, "levels"), c.sector);
        const std::string image = dir / (std::string(c.name) + ".iso");
        ::write_file(image, patched);
        auto t = open_tree(image);
        ASSERT_TRUE(t) << c.name;
        // Counting still adds up the files it can reach; only the install has to stop with an
        // error.
        EXPECT_GT(tree_size(*t, ""), 0u) << c.name;
        Progress progress;
        EXPECT_EQ(install_from_folder(*t, dir / c.name, progress), "cannot read " + image + "/levels") << c.name;
    }
}

TEST(InstallFromFolder, AFolderLinkedToItsAncestorCannotBeRead) {
    TempDir dir;
    fs::create_directories(dir / "src/levels");
    ::write_file(dir / "src/levels/a.lvl", "a");
    // The target is relative to the folder that holds the link, so "up" leads back to src.
    fs::create_directory_symlink("..", dir / "src/levels/up");
    auto tree = plat::open_folder_tree(dir / "src");
    EXPECT_EQ(tree_size(*tree, ""), 1u);
    Progress progress;
    EXPECT_EQ(install_from_folder(*tree, dir / "game", progress), "cannot read " + dir / "src/levels/up");
}

TEST(CopyFile, CopiesWholeFilesAndNamesWhatFails) {
    TempDir dir;
    ::write_file(dir / "a", sample(3 << 20, 5));
    auto tree = plat::open_folder_tree(dir.path);
    EXPECT_EQ(copy_file(*tree, "a", dir / "out/b"), "");
    EXPECT_EQ(read_file(dir / "out/b"), read_file(dir / "a"));
    EXPECT_EQ(copy_file(*tree, "missing", dir / "c"), "cannot read " + dir / "missing");
    // The first copy created "out" as the parent of "b", so the source given here is a folder.
    EXPECT_EQ(copy_file(*tree, "out", dir / "c"), "cannot read " + dir / "out");
    // "a" is a regular file and cannot become the parent folder of "x".
    EXPECT_EQ(copy_file(*tree, "a", dir / "a/x"), "cannot write " + dir / "a/x" + ": Not a directory");
    // On Linux, writes to this device fail as if the disk were full; the check is skipped where it
    // does not exist.
    if (fs::exists("/dev/full")) {
        EXPECT_EQ(copy_file(*tree, "a", "/dev/full"), "cannot write /dev/full: No space left on device");
    }
}

}  // namespace
}  // namespace qelt::app::test
