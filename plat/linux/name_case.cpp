#include "plat/name_case.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "plat/ascii.h"

namespace plat {
namespace {

// The entries of one folder; a folder that could not be listed has none.
struct Listing {
  std::unordered_set<std::string> exact;
  std::unordered_map<std::string, std::string> by_lower;  // lower-case name -> the smallest such entry

  // The entry that `name` matches: itself, else one equal ignoring ASCII case, else null.
  const std::string* find(const std::string& name) const {
    if (auto it = exact.find(name); it != exact.end()) return &*it;
    auto it = by_lower.find(ascii_lower(name));
    return it == by_lower.end() ? nullptr : &it->second;
  }
};

std::shared_ptr<const Listing> read_listing(const std::string& folder) {
  auto l = std::make_shared<Listing>();
  DIR* d = opendir(folder.c_str());
  if (!d) return l;
  while (dirent* e = readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    l->exact.emplace(n);
    auto [it, fresh] = l->by_lower.try_emplace(ascii_lower(n), n);
    if (!fresh && n < it->second) it->second = n;
  }
  closedir(d);
  return l;
}

std::mutex g_mu;
std::map<std::string, std::shared_ptr<const Listing>, std::less<>> g_listings;  // guarded by g_mu
std::uint64_t g_changes = 0;  // calls of names_changed so far; guarded by g_mu

std::shared_ptr<const Listing> listing(const std::string& folder) {
  std::uint64_t changes;
  {
    std::lock_guard lock(g_mu);
    if (auto it = g_listings.find(folder); it != g_listings.end()) return it->second;
    changes = g_changes;
  }
  auto l = read_listing(folder);  // outside the lock: a slow folder does not hold up the others
  std::lock_guard lock(g_mu);
  // A change reported while the folder was read may be missing from l: it serves this lookup, uncached.
  if (changes != g_changes) return l;
  return g_listings.try_emplace(folder, std::move(l)).first->second;
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

CaseMatch match_case(const std::string& root, const std::string& rest, const std::string& twin) {
  CaseMatch m;
  m.path = root + rest;
  if (exists(m.path)) {
    m.found = true;
    return m;
  }
  m.path = root;
  m.twin = twin;
  bool in_root = true;
  bool in_twin = !twin.empty();
  for (size_t i = 0; i < rest.size();) {
    size_t j = rest.find('/', i + 1);
    if (j == std::string::npos) j = rest.size();
    std::string comp = rest.substr(i + 1, j - i - 1);
    i = j;
    if (comp.empty()) continue;
    // Held while their names are used: a change in another thread may drop them from the cache meanwhile.
    std::shared_ptr<const Listing> root_listing = in_root ? listing(m.path) : nullptr;
    std::shared_ptr<const Listing> twin_listing = in_twin ? listing(m.twin) : nullptr;
    const std::string* root_name = root_listing ? root_listing->find(comp) : nullptr;
    const std::string* twin_name = twin_listing ? twin_listing->find(comp) : nullptr;
    m.path += '/';
    m.path += root_name ? *root_name : twin_name ? *twin_name : comp;
    m.twin += '/';
    m.twin += twin_name ? *twin_name : comp;
    in_root = root_name != nullptr;
    in_twin = twin_name != nullptr;
  }
  m.found = in_root && !rest.empty() && exists(m.path);
  if (m.found) m.twin.clear();
  return m;
}

void names_changed(const std::string& folder) {
  std::lock_guard lock(g_mu);
  ++g_changes;
  auto it = g_listings.lower_bound(folder);
  while (it != g_listings.end()) {
    const std::string& key = it->first;
    bool below = key.size() == folder.size() || (key.size() > folder.size() && key[folder.size()] == '/');
    if (key.compare(0, folder.size(), folder) != 0) break;
    it = below ? g_listings.erase(it) : std::next(it);
  }
}

void parent_names_changed(const std::string& path) {
  size_t slash = path.find_last_of('/');
  names_changed(slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash));
}

}  // namespace plat
