/*
 * Installs a small generated disc into temporary folders and compares the result with the
 * fixture's expected trees, with cabextract's output and with exact error texts. The installer
 * functions return an empty string on success and the message otherwise, so most checks come down
 * to one string comparison. One disc, built on first use, is shared by most tests; a test that
 * needs a damaged or special one copies it or builds its own. A folder is opened directly and an
 * image is mounted, and both reach the installer as the same kind of DiscTree.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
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

// Built on the first call and kept until the process ends. dir is declared first, so it is
// destroyed after disc and the paths in disc stay valid for as long as it exists. Treat the result
// as read-only: a test that changed these files would change the input of the tests after it.
const FixtureDisc& base() {
    static TempDir dir;
    static const FixtureDisc disc = make_fixture_disc(dir.path);
    return disc;
}

// A path that is not a directory is mounted as an image. A mount error is recorded here without
// ending the test, so the caller has to check for a null tree.
std::unique_ptr<plat::DiscTree> open_tree(const std::string& path) {
    if (fs::is_directory(path)) return plat::open_folder_tree(path);
    std::unique_ptr<plat::DiscTree> tree;
    EXPECT_EQ(mount_image(path, tree), "");
    return tree;
}

// Where one installation writes.
struct Target {
    // dir has to come first: members are initialised in the order of declaration, and the three
    // paths are built from it.
    TempDir dir;
    std::string game = dir / "game", dlls = dir / "dlls", scratch = dir / "tmp";
};

struct Update {
    double fraction;
    std::string label;
};

// Records every update of the progress record.
void record(Progress& progress, std::vector<Update>& updates) {
    // The callback keeps references, so progress and updates must both outlive the installation.
    // Each call copies the fraction and label of that moment, which lets a test check the order of
    // the steps and not only the end state.
    progress.changed = [&progress, &updates] {
        updates.push_back({progress.fraction.load(), progress.current_label()});
    };
}

// Empty on success, as with install_from_disc. The text "no tree" keeps a failed mount apart from
// success and from the messages the tests expect.
std::string installed_from(const std::string& source, const std::vector<InstallFile>& rows, Target& target,
                           Progress& progress) {
    auto tree = open_tree(source);
    if (!tree) return "no tree";
    return install_from_disc(*tree, rows, target.game, target.dlls, target.scratch, progress);
}

class InstallFromDisc : public testing::TestWithParam<const char*> {
protected:
    std::string source() const {
        const std::string kind = GetParam();
        // A kind other than "folder" and "iso" falls through to the UDF image, so a new value in
        // the suite's list also needs a branch here.
        return kind == "folder" ? base().folder : kind == "iso" ? base().iso : base().udf;
    }
};

TEST_P(InstallFromDisc, MakesTheGameAndDllFolders) {
    Target target;
    Progress progress;
    std::vector<Update> updates;
    record(progress, updates);
    ASSERT_EQ(installed_from(source(), base().rows, target, progress), "");
    EXPECT_TRUE(read_tree(target.game) == base().game) << describe(read_tree(target.game)) << "vs " << describe(base().game);
    EXPECT_TRUE(read_tree(target.dlls) == base().dlls);

    // The members are cabextract's, but for what the patch folder replaces.
    std::map<std::string, std::string> peer;
    // Group11.cab is not listed because cabextract follows the chain to it from Group1.cab. insert
    // keeps the first entry of a key that occurs twice, so a repeated member would not raise the
    // count below.
    for (const char* cab : {"Group1.cab", "Group2.cab", "WW_cab.cab"}) {
        CabextractResult r = cabextract(base().folder + "/" + cab);
        ASSERT_EQ(r.status, 0) << cab;
        peer.insert(r.files.begin(), r.files.end());
    }
    EXPECT_EQ(peer.size(), base().rows.size() + 1) << "one member is not in the table";
    for (const InstallFile& row : base().rows) {
        // These two are replaced from the patch folder, so they must differ from the cabinet's
        // member. That they hold the right bytes is covered by the tree comparison above.
        if (row.path == "Qelt.exe" || row.path == "cache/cars.pak") {
            EXPECT_NE(read_file(target.game + "/" + row.path), peer.at(row.key)) << row.path;
            continue;
        }
        EXPECT_EQ(read_file(target.game + "/" + row.path), peer.at(row.key)) << row.path;
    }

    // Copying game data (N%), then the patch, then the DLLs.
    ASSERT_FALSE(updates.empty());
    std::size_t i = 0;
    double last = 0;
    int percent = 0;
    // rfind at position 0 can match only at the start, so this is a prefix test. The loop stops at
    // the first other label and leaves i as the number of copying updates.
    for (; i < updates.size() && updates[i].label.rfind("Copying game data (", 0) == 0; ++i) {
        const Update& u = updates[i];
        EXPECT_GE(u.fraction, last);
        EXPECT_LE(u.fraction, 0.9);
        // The prefix is 19 characters long, so for "Copying game data (42%)" substr(19) is "42%)"
        // and stoi stops at the percent sign with 42. Building the label again from that number
        // catches anything extra in it.
        int n = std::stoi(u.label.substr(19));
        EXPECT_EQ(u.label, "Copying game data (" + std::to_string(n) + "%)");
        EXPECT_GE(n, percent);
        last = u.fraction;
        percent = n;
    }
    // Without these two bounds, a single update or a copy phase stuck at a low percentage would
    // satisfy the loop.
    EXPECT_GT(i, 3u);
    EXPECT_GT(percent, 50);
    // Exactly three updates follow the copying. The check is fatal because the lines below index
    // up to i + 2.
    ASSERT_EQ(updates.size(), i + 3);
    EXPECT_EQ(updates[i].label, "Applying patch 1.2");
    EXPECT_EQ(updates[i + 1].label, "Installing runtime DLLs");
    EXPECT_EQ(updates[i + 1].fraction, 0.96);
    EXPECT_EQ(updates[i + 2].fraction, 1.0);
}

// The generator puts the form into the test name, as in MakesTheGameAndDllFolders/iso, where the
// default would be an index.
INSTANTIATE_TEST_SUITE_P(Forms, InstallFromDisc, testing::Values("folder", "iso", "udf"),
                         [](const auto& info) { return std::string(info.param); });

TEST(InstallFromDisc, InstallsTheGameFilesTheFixtureIsGiven) {
    TempDir dir;
    FixtureDiscOptions options;
    options.game_files = {{"UI/menu.ui", "given menu"}, {"levels/extra/x.lvl", sample(9000, 40)}};
    options.patched_exe = "MZ given executable";
    FixtureDisc disc = make_fixture_disc(dir.path, options);
    EXPECT_EQ(disc.game.at("UI/menu.ui"), "given menu");
    EXPECT_EQ(disc.game.at("Qelt.exe"), "MZ given executable");
    EXPECT_EQ(disc.exe_md5.size(), 32u);
    // The rows are read back from the table file and not taken from disc.rows, so the installation
    // below depends on what the file really holds.
    std::vector<InstallFile> rows;
    ASSERT_EQ(load_install_table(disc.table, rows), "");
    EXPECT_EQ(rows.size(), disc.rows.size());
    Target target;
    Progress progress;
    ASSERT_EQ(installed_from(disc.udf, rows, target, progress), "");
    EXPECT_TRUE(read_tree(target.game) == disc.game) << describe(read_tree(target.game));
}

// A variant of the fixture disc: a copy of its folder, changed, and with `image` its ISO image, patched.
struct Variant {
    const char* name;
    // Works on the case's own copies of the folder and the rows, and runs before an image is made
    // from the folder.
    std::function<void(const std::string& folder, std::vector<InstallFile>& rows)> change;
    std::function<void(std::string& iso)> patch;  // none: the folder form
    // A function, since the texts contain paths that are known only once the case has its
    // temporary folders.
    std::function<std::string(const std::string& source, const Target&)> message;
    bool cancel_at_first_block = false;
};

// The leading :: is needed: without it, lookup stops at this namespace's write_file, which takes a
// byte vector, and never reaches the global one for strings.
void put_file(const std::string& path, const std::string& bytes) { ::write_file(path, bytes); }
void put_cab(const std::string& path, const std::vector<std::uint8_t>& bytes) { write_file(path, bytes); }

// The ISO image's file `name` (a Joliet name) made to start in its last sector, so that it reads short.
void cut_file(std::string& iso, const std::string& name) {
    // Sectors have 2048 bytes, so an image of 1,024,000 bytes has sectors 0 to 499 and the file is
    // moved to 499. One sector is left to read there, so the file must be longer than 2048 bytes
    // for the cut to show.
    fixtures::set_extent(iso, fixtures::joliet_record(iso, name, false), std::uint32_t(iso.size() / 2048 - 1));
}

TEST(InstallFromDisc, FailsWithTheMessageOfTheFault) {
    const std::string patch = std::string("/") + kPatchFolder;
    // Empty braces leave a function unset, which the loop below tests for. Cases with a patch run
    // from the ISO image and the others from the folder, so s in a message is an image path or a
    // folder path accordingly.
    const Variant variants[] = {
        {"no_cabinets",
         [](const std::string& f, auto&) {
             for (const char* c : {"Group1.cab", "Group11.cab", "Group2.cab", "WW_cab.cab"}) fs::remove(f + "/" + c);
         },
         {}, [](const std::string&, const Target&) { return "disc is missing Group1.cab / Group2.cab / WW_cab.cab"; }},
        {"no_second_cabinet_of_the_chain", [](const std::string& f, auto&) { fs::remove(f + "/Group11.cab"); }, {},
         [](const std::string& s, const Target&) { return "cannot open " + s + "/Group11.cab"; }},
        {"no_patched_exe", [&](const std::string& f, auto&) { fs::remove(f + patch + "/Qelt.exe"); }, {},
         [&](const std::string& s, const Target&) {
             return "cannot copy patched Qelt.exe from the disc: cannot read " + s + patch + "/Qelt.exe";
         }},
        {"patched_exe_reads_short", {}, [](std::string& iso) { cut_file(iso, "Qelt.exe"); },
         [&](const std::string& s, const Target&) {
             return "cannot copy patched Qelt.exe from the disc: cannot read " + s + patch + "/Qelt.exe";
         }},
        {"patch_cache_file_reads_short", {}, [](std::string& iso) { cut_file(iso, "cars.pak"); },
         [&](const std::string& s, const Target&) {
             return "cannot copy patch file cars.pak: cannot read " + s + patch + "/cache/cars.pak";
         }},
        {"unreadable_setup_data", {},
         [](std::string& iso) {
             // Starts 100 sectors past the end, at 600 for an image of 500 sectors, so nothing of
             // the directory can be read. cut_file, by contrast, leaves one readable sector.
             fixtures::set_extent(iso, fixtures::joliet_record(iso, "Data"), std::uint32_t(iso.size() / 2048 + 100));
         },
         [](const std::string& s, const Target&) { return "cannot read " + s + "/Setup/Data"; }},
        {"redistributable_without_cabinet",
         [](const std::string& f, auto&) { put_file(f + "/vcredist_x86.exe", std::string(4096, 'Z')); }, {},
         [](const std::string& s, const Target&) { return "no cabinet inside " + s + "/vcredist_x86.exe"; }},
        {"redistributable_cabinet_beyond_8_mib",
         [](const std::string& f, auto&) { put_file(f + "/vcredist_x86.exe", redistributable(8 << 20, kRuntimeSize)); },
         {}, [](const std::string& s, const Target&) { return "no cabinet inside " + s + "/vcredist_x86.exe"; }},
        {"runtime_of_another_size",
         [](const std::string& f, auto&) { put_file(f + "/vcredist_x86.exe", redistributable(4096, kRuntimeSize - 1)); },
         {},
         [](const std::string&, const Target& t) {
             return "msvcr90.dll: " + std::string(kRuntimeMember) + " not found in " + t.scratch + "/vc_red.cab";
         }},
        {"directx_member_of_another_size",
         [](const std::string& f, auto&) {
             put_cab(f + "/DirectX/Aug2009_d3dx9_42_x86.cab", single_member_cab("d3dx9_42.dll", sample(1000, 1)));
         },
         {},
         [](const std::string& s, const Target&) {
             return "d3dx9_42.dll: d3dx9_42.dll not found in " + s + "/DirectX/Aug2009_d3dx9_42_x86.cab";
         }},
        {"row_no_cabinet_holds",
         [](const std::string&, std::vector<InstallFile>& rows) { rows.push_back({fixture_key(500), "levels/z.lvl", 7}); },
         {}, [](const std::string& s, const Target&) { return "levels/z.lvl not found in " + s; }},
        {"row_of_another_size", [](const std::string&, std::vector<InstallFile>& rows) { rows[0].size += 1; }, {},
         [](const std::string& s, const Target&) { return "levels/a.lvl not found in " + s; }},
        {"second_cabinet_of_the_chain_swapped",
         [](const std::string& f, auto&) { fs::copy_file(f + "/WW_cab.cab", f + "/Group11.cab", fs::copy_options::overwrite_existing); },
         {}, [](const std::string& s, const Target&) { return "levels/span.lvl not found in " + s; }},
        {"cancel_at_the_first_block", {}, {}, [](const std::string&, const Target&) { return "cancelled"; }, true},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        TempDir dir;
        std::string source = dir / "disc";
        fs::copy(base().folder, source, fs::copy_options::recursive);
        std::vector<InstallFile> rows = base().rows;
        // The order matters: the folder is changed first, the image is built from it, and the
        // patch then edits the image's bytes. source is redirected last, so the installer and the
        // expected message both use the image's path.
        if (v.change) v.change(source, rows);
        if (v.patch) {
            fixtures::make_iso(source, dir / "disc.iso");
            std::string iso = read_file(dir / "disc.iso");
            v.patch(iso);
            source = dir / "disc.iso";
            ::write_file(source, iso);
        }
        Target target;
        Progress progress;
        std::vector<Update> updates;
        // The cancel is requested from inside an update, at the first fraction above 0, so it
        // strikes at a fixed point of the copying and does not depend on timing.
        if (v.cancel_at_first_block) progress.changed = [&] {
            if (progress.fraction > 0) progress.cancel = true;
        };
        EXPECT_EQ(installed_from(source, rows, target, progress), v.message(source, target));
        // An empty tree shows that the absent cabinet is noticed before any member of Group1.cab
        // is written, although that cabinet is present.
        if (std::string(v.name) == "no_second_cabinet_of_the_chain") {
            EXPECT_TRUE(read_tree(target.game).empty()) << "nothing of the first set";
        }
        if (v.cancel_at_first_block) {
            // A short span.lvl shows that cancelling stops inside a file and does not wait for its
            // end; the UI folder was not begun.
            EXPECT_LT(read_file(target.game + "/levels/span.lvl").size(), base().game.at("levels/span.lvl").size());
            EXPECT_FALSE(fs::exists(target.game + "/UI"));
        }
    }
}

// A write failure in a child whose files may not grow past 50,000 bytes.
TEST(InstallFromDisc, AWriteFailureNamesTheFileAndItsCause) {
    const FixtureDisc& disc = base();  // made before the limit
    Target target;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The limit holds for a whole process, so the installation runs in a child and the remaining
    // tests keep their normal limits.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit are both 50,000 bytes. With SIGXFSZ ignored, a write past that fails
        // with EFBIG, the "File too large" expected below; by default the signal would end the
        // child before it could report.
        rlimit limit{50000, 50000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto tree = plat::open_folder_tree(disc.folder);
        Progress progress;
        std::string result = install_from_disc(*tree, disc.rows, target.game, target.dlls, target.scratch, progress);
        // The file size limit does not apply to a pipe. _exit then skips static destructors, among
        // them that of the folder behind base(), which the parent still uses.
        ssize_t w = ::write(fds[1], result.data(), result.size());
        ::_exit(w == ssize_t(result.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    std::string result;
    char buffer[256];
    // read returns 0 only once every write end is closed, so the parent had to close its own
    // first. Draining the pipe before waitpid also keeps the child from blocking in write.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) result.append(buffer, std::size_t(n));
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(result, "cannot write levels/span.lvl: File too large");
}

TEST(InstallDlls, TakesTheThreeDllsFromTheDisc) {
    Target target;
    auto tree = plat::open_folder_tree(base().folder);
    EXPECT_EQ(install_dlls(*tree, target.dlls, target.scratch), "");
    EXPECT_TRUE(read_tree(target.dlls) == base().dlls);
    // vc_outer.cab is the redistributable without its first 4096 bytes: 104,096 bytes would leave
    // 100,000.
    EXPECT_EQ(fs::file_size(target.scratch + "/vc_outer.cab"), fs::file_size(base().folder + "/vcredist_x86.exe") - 4096);
}

// Files that take no bytes: links to /dev/full.
TEST(InstallDlls, AWriteFailureOfAScratchFileOrADllFails) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    auto tree = plat::open_folder_tree(base().folder);
    {
        Target target;
        fs::create_directories(target.scratch);
        // The link sits at the name install_dlls writes to, so opening works and writing fails. A
        // scratch file gives a general message, a DLL one with its path and cause.
        fs::create_symlink("/dev/full", target.scratch + "/vc_outer.cab");
        EXPECT_EQ(install_dlls(*tree, target.dlls, target.scratch), "cannot write temp file");
    }
    {
        // A new Target is needed, as the link at vc_outer.cab in the first would end the run
        // before it reached the DLLs.
        Target target;
        fs::create_directories(target.dlls);
        fs::create_symlink("/dev/full", target.dlls + "/msvcr90.dll");
        EXPECT_EQ(install_dlls(*tree, target.dlls, target.scratch),
                  "msvcr90.dll: cannot write " + target.dlls + "/msvcr90.dll: No space left on device");
    }
}

TEST(ExtractMember, WritesOnlyTheMemberOfExactlyThatName) {
    Target target;
    auto tree = plat::open_folder_tree(base().folder);
    const std::string cab = "DirectX/Aug2009_d3dx9_42_x86.cab", out = target.dir / "out.dll";
    // A size of 0 puts no condition on the member's size; the call with kD3dx9Size below does.
    EXPECT_EQ(extract_member(*tree, cab, "d3dx9_42.dll", out, 0), "");
    EXPECT_EQ(read_file(out), base().dlls.at("d3dx9_42.dll"));
    fs::remove(out);
    EXPECT_EQ(extract_member(*tree, cab, "D3DX9_42.DLL", out, 0), "D3DX9_42.DLL not found in " + tree->display(cab));
    EXPECT_FALSE(fs::exists(out));
    // A file left from before doesn't count as extracted.
    ::write_file(out, std::string(kD3dx9Size, 'x'));
    // The leftover file has just the size asked for, so looking at the size of out alone would
    // report a success.
    EXPECT_EQ(extract_member(*tree, cab, "d3dx9_42", out, kD3dx9Size), "d3dx9_42 not found in " + tree->display(cab));
    // The folder "missing" does not exist, so this succeeds only if parent folders are created. In
    // the next call the parent is out itself, a regular file, so that cannot work.
    EXPECT_EQ(extract_member(*tree, cab, "d3dx9_42.dll", target.dir / "missing/sub", 0), "");
    EXPECT_EQ(extract_member(*tree, cab, "d3dx9_42.dll", out + "/sub", 0),
              "cannot write " + out + "/sub: Not a directory");
}

}  // namespace
}  // namespace qelt::app::test
