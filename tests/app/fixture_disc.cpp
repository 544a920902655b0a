/*
 * Writes a small game disc together with the result an installation of it should give.
 * write_fixture_folder makes the cabinet sets, loose files, patch folder and redistributables, and
 * records the expected table rows, game files, DLLs and executable digest in a FixtureDisc as it
 * goes. make_fixture_disc adds the two images and the table file, which need the finished folder
 * and rows. Sample bytes depend only on size and seed, so expected content is often generated a
 * second time, not stored.
 */
#include "fixture_disc.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>

#include "cab_writer.h"
#include "fixture_tools.h"
#include "plat/crypto.h"
#include "tests/fixtures/disc_images.h"

namespace qelt::app::test {

// The extern declarations in the header give these constants external linkage; without them a
// const array would be private to its source file.
const char kPatchFolder[] = "Patch Ver 1.2 (Must Do)";
const char kRuntimeMember[] = "msvcr90.dll.21022.08.Microsoft_VC90_CRT_x86.RTM";

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

void put(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    ::write_file(path, bytes);
}

struct Member {
    std::string path, bytes;
};

// Members back to back in one folder, named by their table keys from `first` on.
std::vector<CabFile> keyed(const std::vector<Member>& members, unsigned first) {
    std::vector<std::pair<std::string, std::size_t>> sizes;
    // Keys follow the position in the list. The loop that fills the rows counts through the sets
    // in the same order, so the two numberings must stay in step.
    for (std::size_t i = 0; i < members.size(); ++i) sizes.push_back({fixture_key(first + unsigned(i)), members[i].bytes.size()});
    return members_in_order(sizes);
}

// Has to keep the order of the list, since the offsets made by keyed() assume it.
std::string joined(const std::vector<Member>& members) {
    std::string all;
    for (const Member& m : members) all += m.bytes;
    return all;
}

}  // namespace

std::string sample(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> data = sample_data(size, seed);
    return {data.begin(), data.end()};
}

std::string fixture_key(unsigned n) {
    // One underscore, 26 fixed digits, six digits of n and the final zero make exactly 34. The
    // mask keeps n to six digits; n = 7 ends in 000007.
    char key[34];
    std::snprintf(key, sizeof key, "_5EC0DE0F1CE0A11F11E5B0D1E5%06X", n & 0xFFFFFFu);
    return key;
}

std::vector<std::uint8_t> single_member_cab(const std::string& member, const std::string& bytes) {
    CabLayout layout;
    layout.folders.push_back({kMszipType, mszip_blocks(bytes_of(bytes))});
    layout.files = {{member, std::uint32_t(bytes.size()), 0, 0}};
    return write_cab(layout);
}

std::string redistributable(std::size_t lead, std::uint32_t runtime_size) {
    std::string stub(lead, 'Z');
    // A stub shorter than two bytes has no room for the MZ signature and stays plain filler.
    if (lead >= 2) stub.replace(0, 2, "MZ");
    // The seed must match the one used for msvcr90.dll in disc.dlls, where the same bytes are
    // expected after both cabinets are unpacked.
    std::vector<std::uint8_t> inner = single_member_cab(kRuntimeMember, sample(runtime_size, 31));
    std::vector<std::uint8_t> outer = single_member_cab("vc_red.cab", {inner.begin(), inner.end()});
    return stub + std::string(outer.begin(), outer.end());
}

void write_fixture_folder(const std::string& folder, const FixtureDiscOptions& options, FixtureDisc& disc) {
    const std::string patched = options.patched_exe.empty() ? sample(70000, 77) : options.patched_exe;
    // Set 1: a chain, one member across the boundary inside a split block.
    const std::string chain_data = sample(4 * 32768 + 777, 11);
    // The data is 131849 bytes long, so the second member has 121849 and reaches from the first
    // block to the fifth.
    const std::vector<Member> set1 = {{"levels/a.lvl", chain_data.substr(0, 10000)},
                                      {"levels/span.lvl", chain_data.substr(10000)}};
    const std::uint32_t span = std::uint32_t(set1[1].bytes.size());
    // Two whole blocks and half of the third go into Group1.cab. The second member is listed in
    // both cabinets with the same key, size and offset; only the mark for the continued folder
    // differs.
    CabChain chain = make_chain(kMszipType, mszip_blocks(bytes_of(chain_data)), 2, true,
                                {{fixture_key(0), 10000, 0, 0}, {fixture_key(1), span, 10000, kToNext}},
                                {{fixture_key(1), span, 10000, kFromPrevious}}, "Group1.cab", "Group11.cab");
    // Set 2: LZX.
    std::set<std::string> given;
    for (const auto& file : options.game_files) given.insert(file.first);
    // Drops the fixture's own members whose path the caller supplies, as those files are added to
    // set 3. Paths are compared exactly, case included.
    const auto unless_given = [&](std::vector<Member> members) {
        std::erase_if(members, [&](const Member& m) { return given.count(m.path) != 0; });
        return members;
    };
    const std::vector<Member> set2 = unless_given({{"UI/menu.ui", sample(30000, 12)},
                                                   {"UI/font.dat", sample(20000, 13)},
                                                   {"Qelt.exe", sample(50000, 14)},
                                                   {"qelt.dll", sample(15000, 15)}});
    LzxPlan plan;
    // Must agree with the window size given to lzx_type below, which is what the folder's type
    // field states.
    plan.window_bits = 17;
    plan.e8 = true;
    // With no member replaced the set holds 115000 bytes, so the second block's size is larger
    // than the 75000 left after the first.
    plan.blocks = {{LzxBlock::verbatim, 40000}, {LzxBlock::aligned, 1u << 20}};
    CabLayout group2;
    group2.folders.push_back({lzx_type(17), lzx_blocks(bytes_of(joined(set2)), plan)});
    group2.files = keyed(set2, 2);
    // Set 3: MSZIP, with a member the table doesn't list (the last key) and the given game files.
    std::vector<Member> set3 = unless_given({{"cache/root.pak", sample(40000, 16)}, {"cache/cars.pak", sample(25000, 17)}});
    for (const auto& [path, bytes] : options.game_files) set3.push_back({path, bytes});
    // Taken before the unlisted member is added, so that one stays outside the count. Without
    // extra game files it is 2 + 4 + 2 = 8: keys 0 to 7 get rows and key 8 gets none.
    const unsigned listed = unsigned(2 + set2.size() + set3.size());
    set3.push_back({"unlisted.bin", sample(5000, 18)});
    CabLayout ww;
    ww.folders.push_back({kMszipType, mszip_blocks(bytes_of(joined(set3)))});
    ww.files = keyed(set3, unsigned(2 + set2.size()));

    write_file(folder + "/Group1.cab", chain.first);
    write_file(folder + "/Group11.cab", chain.second);
    write_file(folder + "/Group2.cab", write_cab(group2));
    write_file(folder + "/WW_cab.cab", write_cab(ww));
    put(folder + "/Korvane(R).msi", "Windows Installer package");

    disc.rows.clear();
    disc.game.clear();
    unsigned n = 0;
    // The order of the sets gives n the same value that each member's key was made from. A path
    // met twice keeps the later bytes in disc.game.
    for (const std::vector<Member>* set : std::initializer_list<const std::vector<Member>*>{&set1, &set2, &set3})
        for (const Member& m : *set) {
            if (n < listed) {
                disc.rows.push_back({fixture_key(n), m.path, m.bytes.size()});
                disc.game[m.path] = m.bytes;
            }
            ++n;
        }

    // Only the two plain files at the top level are expected in the game folder. The hidden file
    // and the one in the sub-folder are there to be left out.
    const std::string data = folder + "/Setup/Data";
    put(data + "/readme.txt", "read me\n");
    put(data + "/config.ini", sample(3000, 19));
    put(data + "/.hidden", "hidden");
    put(data + "/sub/inner.txt", "inside a sub-folder");
    disc.game["readme.txt"] = "read me\n";
    disc.game["config.ini"] = sample(3000, 19);

    const std::string patch = folder + "/" + kPatchFolder;
    put(patch + "/Qelt.exe", patched);
    put(patch + "/cache/cars.pak", sample(26000, 20));
    put(patch + "/cache/.hidden", "hidden");
    // Has to follow the loop over the sets, because the patch folder's files replace the entries
    // made there. The patched cars.pak is 26000 bytes, not 25000, so a mix-up shows in the size as
    // well.
    disc.game["Qelt.exe"] = patched;
    disc.game["cache/cars.pak"] = sample(26000, 20);
    plat::Md5 md5;
    md5.update(patched.data(), patched.size());
    disc.exe_md5 = md5.hex_digest();

    const std::string d3dx9 = sample(kD3dx9Size, 21), compiler = sample(kCompilerSize, 22);
    fs::create_directories(folder + "/DirectX");
    write_file(folder + "/DirectX/Aug2009_d3dx9_42_x86.cab", single_member_cab("d3dx9_42.dll", d3dx9));
    write_file(folder + "/DirectX/Aug2009_D3DCompiler_42_x86.cab", single_member_cab("D3DCompiler_42.dll", compiler));
    // The cabinet begins 4096 bytes into the file, so a reader has to find it behind the stub.
    put(folder + "/vcredist_x86.exe", redistributable(4096, kRuntimeSize));
    disc.dlls = {{"d3dx9_42.dll", d3dx9}, {"D3DCompiler_42.dll", compiler}, {"msvcr90.dll", sample(kRuntimeSize, 31)}};
}

FixtureDisc make_fixture_disc(const std::string& out, const FixtureDiscOptions& options) {
    FixtureDisc disc;
    disc.folder = out + "/disc";
    disc.iso = out + "/disc.iso";
    disc.udf = out + "/udf.iso";
    disc.table = out + "/files.tsv";
    fs::create_directories(disc.folder);
    // Comes before the images, which are made from the finished folder, and before the table,
    // whose rows it fills in.
    write_fixture_folder(disc.folder, options, disc);
    fixtures::make_iso(disc.folder, disc.iso);
    fixtures::make_udf_only(disc.folder, disc.udf);
    std::ofstream table(disc.table, std::ios::binary);
    table << "# key\tpath\tsize\n\n";
    for (const InstallFile& row : disc.rows) table << row.key << '\t' << row.path << '\t' << row.size << '\n';
    if (!table) throw std::runtime_error("cannot write " + disc.table);
    return disc;
}

}  // namespace qelt::app::test
