/*
 * Turns a tab-separated text file into checked rows. Each line is split into fields, its key, path
 * and size are validated, and two maps catch repeated keys and paths. The first bad line ends the
 * load with its number. Rows collect in a local vector and reach the caller only after the whole
 * file has passed.
 */
#include "app/install_table.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>

namespace qelt::app {
namespace {

bool valid_key(const std::string& key) {
    // "_" plus 32 digits makes 33 characters. Lower case is refused, so a key has one spelling and
    // the duplicate check can compare texts.
    if (key.size() != 33 || key[0] != '_') return false;
    for (std::size_t i = 1; i < key.size(); ++i) {
        const char c = key[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

// The whole text must be digits: "+5", "12 " and a number followed by a carriage return are
// refused, while leading zeros are accepted.
std::optional<std::uint64_t> decimal(const std::string& text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const unsigned digit = unsigned(c - '0');
        // Tested before multiplying, as the product could wrap. At value 1844674407370955161 the
        // digit 5 still fits and gives UINT64_MAX; for 6 the limit drops to 1844674407370955160
        // and the number is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Why the path can't name a file below the game folder; empty when it can.
std::string path_fault(const std::string& path) {
    if (path.empty()) return "the path is empty";
    if (path[0] == '/') return "the path is absolute";
    // As unsigned values, UTF-8 bytes from 0x80 up don't turn negative and get taken for control
    // characters.
    for (unsigned char c : path)
        if (c == '\\' || c < 0x20 || c == 0x7F) return "the path holds \"\\\" or a control character";
    // The loop includes i == size so that a trailing slash is caught: for "cache/" the last round
    // starts at 6 and finds an empty part.
    for (std::size_t i = 0; i <= path.size();) {
        std::size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        const std::string part = path.substr(i, j - i);
        if (part.empty() || part == "." || part == "..") return "the path has an empty, \".\" or \"..\" component";
        i = j + 1;
    }
    return {};
}

std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> fields;
    for (std::size_t i = 0;;) {
        std::size_t j = line.find('\t', i);
        // Empty fields are kept, so a doubled or trailing tab changes the field count and the row
        // is refused.
        fields.push_back(line.substr(i, j == std::string::npos ? std::string::npos : j - i));
        if (j == std::string::npos) return fields;
        i = j + 1;
    }
}

}  // namespace

std::string load_install_table(const std::string& path, std::vector<InstallFile>& rows) {
    rows.clear();
    const std::string prefix = "install file table " + path;
    std::ifstream in(path, std::ios::binary);
    if (!in) return prefix + ": " + std::strerror(errno);
    std::vector<InstallFile> table;
    std::map<std::string, unsigned> keys, paths;  // first line of each
    std::string line;
    unsigned number = 0;
    while (std::getline(in, line)) {
        // Counted before comments and empty lines are skipped, so messages give the line's real
        // position in the file.
        ++number;
        if (line.empty() || line[0] == '#') continue;
        const std::string at = prefix + " line " + std::to_string(number) + ": ";
        std::vector<std::string> fields = split_tabs(line);
        if (fields.size() != 3) return at + "expected key, path and size separated by tabs";
        InstallFile row{fields[0], fields[1], 0};
        if (!valid_key(row.key)) return at + "the key is not \"_\" and 32 upper-case hexadecimal digits";
        if (std::string fault = path_fault(row.path); !fault.empty()) return at + fault;
        std::optional<std::uint64_t> size = decimal(fields[2]);
        if (!size) return at + "the size is not a decimal number";
        row.size = *size;
        // emplace leaves an existing entry alone, so it->second is the line where the key first
        // appeared.
        if (auto [it, fresh] = keys.emplace(row.key, number); !fresh)
            return at + "the key " + row.key + " is given on line " + std::to_string(it->second) + " already";
        if (auto [it, fresh] = paths.emplace(row.path, number); !fresh)
            return at + "the path " + row.path + " is given on line " + std::to_string(it->second) + " already";
        table.push_back(std::move(row));
    }
    // getline stops at the end of the file and on a read error alike; bad() tells them apart, so a
    // partly read table isn't accepted.
    if (in.bad()) return prefix + ": " + std::strerror(errno);
    rows = std::move(table);
    return {};
}

}  // namespace qelt::app
