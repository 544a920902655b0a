/*
 * Resolves a Windows path as text first: slashes are unified, a drive and the current folder are
 * filled in, and "." and ".." are folded away. Only the folded path decides between the game
 * folders and a per-drive folder, and plat::match_case then picks the names on the host.
 */
#include "host/paths.h"

#include <cctype>
#include <vector>

#include "host/core.h"
#include "plat/name_case.h"

namespace qelt::host {
namespace {

constexpr std::string_view kInstallFolder = "/Games/Qelt";

void to_slashes(std::string& s) {
  for (char& c : s)
    if (c == '\\') c = '/';
}

// The prefix must end at a component boundary: "/games/qelt/data" matches, "/Games/Qelt2" does
// not.
bool is_install_prefix(const std::string& r) {
  if (r.size() < kInstallFolder.size()) return false;
  for (size_t i = 0; i < kInstallFolder.size(); ++i)
    if (std::tolower(u8(r[i])) != std::tolower(u8(kInstallFolder[i]))) return false;
  return r.size() == kInstallFolder.size() || r[kInstallFolder.size()] == '/';
}

}  // namespace

const std::string& game_dir() { return g_host->config.game_dir; }
const std::string& save_dir() { return g_host->config.save_dir; }
std::string overlay_dir() { return save_dir() + "/GameFiles"; }

std::string winpath_to_host(const std::string& path, bool writing) {
  std::string p = path;
  std::string cwd = g_host->cwd.load();
  to_slashes(p);
  to_slashes(cwd);

  // Absolute with a drive: a drive-relative "C:" or "D:file" resolves against the current folder on any drive.
  if (p.size() >= 2 && p[1] == ':' && (p.size() == 2 || p[2] != '/')) p = cwd + "/" + p.substr(2);
  if (p.size() >= 2 && p[1] == ':') {
  } else if (!p.empty() && p[0] == '/') {
    p = "C:" + p;
  } else {
    p = cwd + "/" + p;
  }

  // The parts are views into p, so p must not change from here on. Cutting two characters assumes
  // a drive, which a relative path takes from the current folder.
  std::vector<std::string_view> kept;
  std::string_view rest = std::string_view(p).substr(2);
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view comp = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") {
      // With nothing left to remove, ".." is ignored, as at a drive's root.
      if (!kept.empty()) kept.pop_back();
    } else {
      kept.push_back(comp);
    }
  }
  std::string r;
  for (std::string_view c : kept) (r += '/') += c;

  if (is_install_prefix(r)) {
    std::string t = r.substr(kInstallFolder.size());
    plat::CaseMatch m = plat::match_case(overlay_dir(), t, game_dir());
    if (writing || m.found) return m.path;
    return m.twin;
  }
  std::string drive = save_dir() + "/Drive" + char(std::toupper(u8(p[0])));
  return plat::match_case(drive, r).path;
}

}  // namespace qelt::host
