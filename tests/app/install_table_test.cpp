/*
 * Pins down which rows load_install_table accepts and the exact message it returns for those it
 * refuses, where an empty string means success. Each test writes a small tab-separated file to a
 * temporary folder and loads it. The bad rows form a table of cases that share one path, so each
 * case overwrites the file of the case before.
 */
#include "app/install_table.h"

#include <gtest/gtest.h>

#include "tests/fixtures/temp_dir.h"

namespace qelt::app {
namespace {

// Two valid keys, so that a path can be repeated without repeating the key.
const std::string kKey = "_0123456789ABCDEF0123456789ABCDEF";
const std::string kOther = "_FEDCBA9876543210FEDCBA9876543210";

TEST(InstallTable, ReadsRowsSkippingCommentsAndEmptyLines) {
    TempDir dir;
    const std::string path = dir / "files.tsv";
    // Covers a comment with text, an empty line, a bare "#", a space inside a path and a size of
    // 0.
    write_file(path, "# key\tpath\tsize\n\n" + kKey + "\tlevels/a b.lvl\t10000\n#\n" + kOther + "\tQelt.exe\t0\n");
    std::vector<InstallFile> rows;
    ASSERT_EQ(load_install_table(path, rows), "");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].key, kKey);
    EXPECT_EQ(rows[0].path, "levels/a b.lvl");
    EXPECT_EQ(rows[0].size, 10000u);
    EXPECT_EQ(rows[1].path, "Qelt.exe");
    EXPECT_EQ(rows[1].size, 0u);
}

TEST(InstallTable, RefusesBadRowsWithTheirLineAndReason) {
    TempDir dir;
    const std::string path = dir / "files.tsv";
    const std::string good = kKey + "\tlevels/a.lvl\t1\n";
    struct Case {
        std::string text, error;
    };
    const Case cases[] = {
        {"# two columns\n" + kKey + "\tlevels/a.lvl\n", "line 2: expected key, path and size separated by tabs"},
        {kKey + "\ta\t1\textra\n", "line 1: expected key, path and size separated by tabs"},
        {kKey.substr(0, 32) + "\ta\t1\n", "line 1: the key is not \"_\" and 32 upper-case hexadecimal digits"},
        {"_0123456789abcdef0123456789ABCDEF\ta\t1\n",
         "line 1: the key is not \"_\" and 32 upper-case hexadecimal digits"},
        {"X0123456789ABCDEF0123456789ABCDEF\ta\t1\n",
         "line 1: the key is not \"_\" and 32 upper-case hexadecimal digits"},
        {kKey + "\ta\t-1\n", "line 1: the size is not a decimal number"},
        {kKey + "\ta\t0x10\n", "line 1: the size is not a decimal number"},
        {kKey + "\ta\t\n", "line 1: the size is not a decimal number"},
        {kKey + "\ta\t18446744073709551616\n", "line 1: the size is not a decimal number"},
        {kKey + "\ta\t10\r\n", "line 1: the size is not a decimal number"},
        {kKey + "\t/etc/passwd\t1\n", "line 1: the path is absolute"},
        {kKey + "\t\t1\n", "line 1: the path is empty"},
        {kKey + "\tlevels//a\t1\n", "line 1: the path has an empty, \".\" or \"..\" component"},
        {kKey + "\tlevels/\t1\n", "line 1: the path has an empty, \".\" or \"..\" component"},
        {kKey + "\t./a\t1\n", "line 1: the path has an empty, \".\" or \"..\" component"},
        {kKey + "\tlevels/../../a\t1\n", "line 1: the path has an empty, \".\" or \"..\" component"},
        {kKey + "\t..\t1\n", "line 1: the path has an empty, \".\" or \"..\" component"},
        {kKey + "\tlevels\\a\t1\n", "line 1: the path holds \"\\\" or a control character"},
        {kKey + "\tlev\x01" "els\t1\n", "line 1: the path holds \"\\\" or a control character"},
        {good + kKey + "\tlevels/b.lvl\t2\n", "line 2: the key " + kKey + " is given on line 1 already"},
        {good + "\n" + kOther + "\tlevels/a.lvl\t2\n", "line 3: the path levels/a.lvl is given on line 1 already"},
    };
    for (const Case& c : cases) {
        write_file(path, c.text);
        // Starts with one row, so that the check for an empty vector proves that a failed load
        // clears what the caller passed in.
        std::vector<InstallFile> rows{{kKey, "x", 1}};
        EXPECT_EQ(load_install_table(path, rows), "install file table " + path + " " + c.error) << c.text;
        EXPECT_TRUE(rows.empty());
    }
    std::vector<InstallFile> rows;
    // A file that cannot be opened has no line to name; the system's reason follows the path after
    // a colon.
    EXPECT_EQ(load_install_table(dir / "missing.tsv", rows),
              "install file table " + dir / "missing.tsv" + ": No such file or directory");
}

}  // namespace
}  // namespace qelt::app
