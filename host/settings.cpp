/*
 * Keeps the settings in one in-memory store that the first access fills from the file. Readers
 * copy values out under g_mu; writers change the store and save it whole before releasing the
 * lock. Since parse drops comments and lines without "=", the next save removes them from the
 * file.
 */
#include "host/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host/data_dir.h"
#include "host/platform.h"
#include "plat/files.h"
#include "plat/ascii.h"

namespace qelt::host::settings {

// Not recursive: code holding it must not call has, get, set or the section functions. parse,
// format and save take no lock themselves.
std::mutex g_mu;

namespace {

constexpr const char* kBlank = " \t\r\n";

Store load() {
  std::ifstream in(path(), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return parse(text.str());
}

// The process-wide store, loaded on first use; the caller holds g_mu.
Store& store() {
  // A file that cannot be opened yields no text and so an empty store.
  static Store loaded = load();
  return loaded;
}

}  // namespace

std::string path() { return platform::settings_path(); }

bool has(const std::string& key) {
  std::lock_guard lock(g_mu);
  // find, unlike operator[], does not add the section merely by looking.
  auto top = store().find("");
  return top != store().end() && top->second.count(key);
}

std::string get(const std::string& key) {
  std::lock_guard lock(g_mu);
  auto top = store().find("");
  if (top == store().end()) return {};
  auto it = top->second.find(key);
  return it == top->second.end() ? std::string() : it->second;
}

int get_int(const std::string& key, int def) { return int_value(get(key), def); }

int int_value(std::string_view text, int def) {
  const std::string v = plat::ascii_lower(text);
  if (v.empty()) return def;
  if (v == "true" || v == "yes" || v == "on") return 1;
  if (v == "false" || v == "no" || v == "off") return 0;
  // Text without a leading number gives 0, not def; "12px" gives 12.
  return std::atoi(v.c_str());
}

bool set(const std::string& key, const std::string& value) {
  std::lock_guard lock(g_mu);
  Section& top = store()[""];
  if (auto it = top.find(key); it != top.end() && it->second == value) return true;
  top[key] = value;
  return save(store(), path());
}

Section section(const std::string& name) {
  std::lock_guard lock(g_mu);
  return store()[name];
}

bool set_section(const std::string& name, const Section& values) {
  std::lock_guard lock(g_mu);
  // Replaces the section: keys missing from values are gone.
  store()[name] = values;
  return save(store(), path());
}

std::string trim(std::string_view s) {
  size_t first = s.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(kBlank) - first + 1));
}

Store parse(std::string_view text) {
  Store parsed;
  std::string current;
  // A last line without a newline still counts: for "a=1", end is 3 and pos becomes 4, which ends
  // the loop.
  for (size_t pos = 0; pos <= text.size();) {
    size_t end = std::min(text.find('\n', pos), text.size());
    std::string line = trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    // A lone "[" fails the second test, so size() - 2 cannot wrap below zero.
    if (line.front() == '[' && line.back() == ']') {
      current = trim(std::string_view(line).substr(1, line.size() - 2));
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // The first "=" splits, so "a=b=c" stores "b=c" under "a"; a repeated key keeps its last
    // value.
    parsed[current][trim(std::string_view(line).substr(0, eq))] = trim(std::string_view(line).substr(eq + 1));
  }
  return parsed;
}

std::string format(const Store& s) {
  std::string out;
  // The top level's empty name sorts first, so its pairs precede every header; after one, they
  // would be read back into that section.
  for (const auto& [name, pairs] : s) {
    if (!name.empty()) out += "\n[" + name + "]\n";
    for (const auto& [key, value] : pairs) out += key + "=" + value + "\n";
  }
  return out;
}

bool save(const Store& s, const std::string& target) {
  std::string tmp = target + ".tmp";
  if (size_t slash = target.rfind('/'); slash != std::string::npos && slash > 0) mkdirs(target.substr(0, slash));
  // The file holds a secret: it is only ever readable by its owner, and an existing file or link of the
  // temporary name is never followed.
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  const std::string text = format(s);
  // fchmod is needed because open's mode applies only to a file it creates, not to a leftover one.
  // Syncing before the rename puts the data on disk before the name points to it.
  bool written =
      fd >= 0 && fchmod(fd, 0600) == 0 && plat::write_all(fd, text.data(), text.size()) == 0 && fsync(fd) == 0;
  // Closes the descriptor even after a failed write, and counts an error from close as a failure.
  if (fd >= 0 && close(fd) != 0) written = false;
  if (!written) {
    std::fprintf(stderr, "[settings] cannot write %s\n", tmp.c_str());
    return false;
  }
  if (std::rename(tmp.c_str(), target.c_str()) != 0) {
    std::fprintf(stderr, "[settings] cannot write %s: %s\n", target.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace qelt::host::settings
