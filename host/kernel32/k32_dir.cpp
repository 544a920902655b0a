// Directories, searches and path queries: folders and files made, removed and renamed through the overlay,
// searches that merge the overlay with the game folder, and the current, full, temporary and drive paths.
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "cpu/thread.h"
#include "host/def.h"
#include "host/kernel32/k32_file.h"
#include "host/paths.h"
#include "host/win_error.h"
#include "plat/ascii.h"
#include "plat/name_case.h"
#include "recomp/guest_mem.h"

namespace qelt::host {
namespace {

using cpu::Thread;

constexpr u32 kDriveFixed = 3;
// Bit 0 stands for A, so the value 4 is bit 2, drive C.
constexpr u32 kDrivesCOnly = 4;

// The narrow record is 44 bytes of fixed fields, 260 of name and 14 of short name, padded from 318
// to 320. The wide one is 44 + 520 + 28 = 592.
constexpr u32 kFindDataSizeA = 320;
constexpr u32 kFindDataSizeW = 592;
constexpr u32 kFindDataName = 44;
constexpr size_t kFindNameMax = 259;  // characters of cFileName before its terminator

constexpr u32 kMaxPath = 260;
constexpr char kGameFolder[] = "C:\\Games\\Qelt";
// The trailing backslash matters: temp_file_name joins folder and prefix without adding a
// separator.
constexpr char kTempPath[] = "C:\\Users\\qelt\\AppData\\Local\\Temp\\";

// One entry of a search: its host name and status.
struct FindEntry {
  std::string name;
  struct stat st;
};

// A search: its results as they were when it began, and the one the next FindNextFile returns.
struct FindObj : KObj {
  FindObj() { type = Type::Find; }
  std::vector<FindEntry> entries;
  // Atomic because several guest threads may advance one search handle.
  std::atomic<size_t> next{0};
};

// Wide text is converted from UTF-16 to UTF-8; narrow text is passed on byte for byte.
std::string guest_text(u32 addr, bool wide) { return wide ? u16_to_utf8(w2s(addr)) : a2s(addr); }

u32 put_text(u32 addr, u32 cap, const std::string& s, bool wide) {
  return wide ? put_wstr(addr, cap, utf8_to_u16(s)) : put_cstr(addr, cap, s);
}

// The canonical Windows form of a Windows path: game paths under "C:\Games\Qelt", those of the drive
// folders under their drive letter; a drive's root keeps its backslash, as "X:" alone is drive-relative.
std::string full_path(const std::string& path) {
  // The path is resolved as for writing, so a game path lands under the overlay folder and one
  // prefix test recognises it.
  std::string host = winpath_to_host(path, true);
  std::string overlay = overlay_dir();
  // Drive folders are named "Drive" plus the letter. The rest after that prefix, "D/x", becomes
  // "D:/x" and then "D:\x". A path under neither prefix keeps its host form with the slashes
  // turned.
  std::string drives = save_dir() + "/Drive";
  std::string out;
  if (host.compare(0, overlay.size(), overlay) == 0)
    out = kGameFolder + host.substr(overlay.size());
  else if (host.size() > drives.size() && host.compare(0, drives.size(), drives) == 0)
    out = host[drives.size()] + (":" + host.substr(drives.size() + 1));
  else
    out = std::move(host);
  if (out.size() == 2 && out[1] == ':') out += '\\';
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

// The game-folder twin of an overlay folder, named as the game folder names it; empty outside the overlay.
std::string game_twin(const std::string& overlay_path) {
  // base_of yields a path that starts with game_dir(); that prefix is cut off so that only the
  // part below the game folder is matched for case.
  std::string twin = base_of(overlay_path);
  if (twin.empty()) return twin;
  return plat::match_case(game_dir(), twin.substr(game_dir().size())).path;
}

void fill_find(Thread& t, u32 record, const FindEntry& e, bool wide) {
  u8* p = g_host->base + record;
  // Clearing the record first supplies the name's terminator, since at most 259 characters are
  // copied into a field of 260, and leaves the reserved and short-name fields empty.
  std::memset(p, 0, wide ? kFindDataSizeW : kFindDataSizeA);
  recomp::st32(t.ctx, record, S_ISDIR(e.st.st_mode) ? kAttributeDirectory : kAttributeNormal);
  // The creation time is filled from ctime, the time of the last status change, followed by access
  // and write times.
  recomp::st64(t.ctx, record + 4, filetime(e.st.st_ctime));
  recomp::st64(t.ctx, record + 12, filetime(e.st.st_atime));
  recomp::st64(t.ctx, record + 20, filetime(e.st.st_mtime));
  // The high half of the size comes before the low half: 5 GiB is stored as 1 and then 0x40000000.
  recomp::st32(t.ctx, record + 28, u32(u64(e.st.st_size) >> 32));
  recomp::st32(t.ctx, record + 32, u32(e.st.st_size));
  if (wide) {
    std::u16string name = utf8_to_u16(e.name);
    std::memcpy(p + kFindDataName, name.data(), 2 * std::min(name.size(), kFindNameMax));
  } else {
    std::memcpy(p + kFindDataName, e.name.data(), std::min(e.name.size(), kFindNameMax));
  }
}

// Lists the overlay's folder, then the game folder's, keeping the first of the names equal ignoring case.
u32 find_first(Thread& t, const std::string& pattern, u32 record, bool wide) {
  // "data\*.pak" splits into the folder "data" and the mask "*.pak". Without a separator the
  // current folder is searched, and a separator in first place means the root.
  size_t sep = pattern.find_last_of("/\\");
  std::string folder = sep == std::string::npos ? "." : sep == 0 ? "\\" : pattern.substr(0, sep);
  std::string mask = sep == std::string::npos ? pattern : pattern.substr(sep + 1);
  if (folder.size() == 2 && folder[1] == ':') folder += '\\';  // "X:\*" lists the root, not the current folder
  // On Windows "*.*" also matches names without a dot, whereas fnmatch would demand one.
  if (mask == "*.*") mask = "*";

  // The overlay comes first so that its copy of a file hides the game folder's copy of the same
  // name.
  std::vector<std::string> folders{winpath_to_host(folder, true)};
  if (std::string twin = game_twin(folders[0]); !twin.empty()) folders.push_back(std::move(twin));

  auto find = std::make_shared<FindObj>();
  std::unordered_set<std::string> taken;  // the names in entries, in lower case
  // Tells a folder that exists but has no match from one that could be opened in neither place;
  // the two give different errors.
  bool opened = false;
  for (const std::string& dir : folders) {
    DIR* d = opendir(dir.c_str());
    if (!d) continue;
    opened = true;
    while (const dirent* e = readdir(d)) {
      // Without FNM_PERIOD a "*" also matches names with a leading dot, so "." and ".." are
      // listed, once each thanks to the taken set.
      if (fnmatch(mask.c_str(), e->d_name, FNM_CASEFOLD) != 0) continue;
      std::string lower = plat::ascii_lower(e->d_name);
      if (taken.count(lower)) continue;
      FindEntry entry{e->d_name, {}};
      // An entry whose status cannot be read, such as a dangling link, is skipped before its name
      // is taken. A file of that name in the game folder can then still be listed.
      if (stat((dir + '/' + entry.name).c_str(), &entry.st) != 0) continue;
      taken.insert(std::move(lower));
      find->entries.push_back(std::move(entry));
    }
    closedir(d);
  }
  if (find->entries.empty()) {
    set_last_error(t, opened ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    return kInvalidHandleValue;
  }
  fill_find(t, record, find->entries[0], wide);
  // Entry 0 has just been returned, so FindNextFile goes on with entry 1.
  find->next = 1;
  return g_host->new_handle(std::move(find));
}

u32 find_next(Thread& t, u32 handle, u32 record, bool wide) {
  // The shared pointer keeps the search alive if another thread closes the handle meanwhile. The
  // cast turns away handles of other object kinds as well as unknown ones.
  std::shared_ptr<KObj> obj = g_host->get(handle);
  auto* find = dynamic_cast<FindObj*>(obj.get());
  if (!find) {
    set_last_error(t, ERROR_INVALID_HANDLE);
    return 0;
  }
  size_t i = find->next.load();
  // Each caller claims an index by compare-exchange; a failed exchange reloads i and the bound is
  // tested again. With 3 entries, calls claim 1 and 2, and then each further call fails while next
  // stays at 3.
  do {
    if (i >= find->entries.size()) {
      set_last_error(t, ERROR_NO_MORE_FILES);
      return 0;
    }
  } while (!find->next.compare_exchange_weak(i, i + 1));
  fill_find(t, record, find->entries[i], wide);
  return 1;
}

// Call it directly after the failing function, before another call can change errno.
u32 fail_with_errno(Thread& t) {
  set_last_error(t, errno_to_win32(errno));
  return 0;
}

// Works on the overlay only: a folder that exists just in the game folder is made there as well
// and counts as new.
u32 create_directory(Thread& t, const std::string& path) {
  std::string host = winpath_to_host(path, true);
  mkdirs_parents(host);
  if (mkdir(host.c_str(), 0755) != 0) {
    // EEXIST has its own branch so that the guest gets ERROR_ALREADY_EXISTS, whatever
    // errno_to_win32 makes of it.
    if (errno != EEXIST) return fail_with_errno(t);
    set_last_error(t, ERROR_ALREADY_EXISTS);
    return 0;
  }
  // Name lookups ignoring case depend on folder listings, so a change is reported once it has
  // succeeded.
  plat::parent_names_changed(host);
  return 1;
}

// RemoveDirectory and DeleteFile: they take the overlay's entry only, so a game-folder copy stays.
u32 remove_entry(Thread& t, const std::string& path, int (*remove)(const char*)) {
  std::string host = winpath_to_host(path, true);
  if (remove(host.c_str()) != 0) return fail_with_errno(t);
  plat::parent_names_changed(host);
  // The path itself is reported besides its parent, as it may have been a folder.
  plat::names_changed(host);
  return 1;
}

// The source is looked up as for reading, so a file found only in the game folder moves out of it.
u32 move_file(Thread& t, const std::string& from, const std::string& to) {
  std::string src = winpath_to_host(from, false);
  // The destination is resolved as for writing and its parents are prepared before the rename,
  // which does not create folders.
  std::string dst = winpath_to_host(to, true);
  mkdirs_parents(dst);
  if (rename(src.c_str(), dst.c_str()) != 0) return fail_with_errno(t);
  // A rename alters both ends: a name disappears from one folder and appears in another.
  for (const std::string* p : {&src, &dst}) {
    plat::parent_names_changed(*p);
    plat::names_changed(*p);
  }
  return 1;
}

// Writes the canonical path and, if asked, a pointer to its last component. For
// "C:\Games\Qelt\a.txt" the last backslash is at index 13, so the name starts at byte 14 in narrow
// text and at byte 28 in wide text.
u32 full_path_name(Thread& t, const std::string& path, u32 cap, u32 buffer, u32 file_part, bool wide) {
  std::string full = full_path(path);
  u32 n;
  size_t name_offset;  // bytes from the buffer to the file name
  if (wide) {
    std::u16string w = utf8_to_u16(full);
    n = put_wstr(buffer, cap, w);
    size_t sep = w.rfind(u'\\');
    name_offset = sep == std::u16string::npos ? 0 : 2 * (sep + 1);
  } else {
    n = put_cstr(buffer, cap, full);
    size_t sep = full.rfind('\\');
    name_offset = sep == std::string::npos ? 0 : sep + 1;
  }
  // The pointer is stored only when the result is shorter than the capacity, since otherwise the
  // buffer does not hold the whole path. For a path ending in a backslash it points at the
  // terminator.
  if (file_part && n < cap) recomp::st32(t.ctx, file_part, buffer + u32(name_offset));
  return n;
}

// "%s%s%X.tmp" of the folder, the first three characters of the prefix and the number; no file is made.
u32 temp_file_name(const std::string& folder, const std::string& prefix3, u32 unique, u32 buffer, bool wide) {
  char name[300];
  // The number is written in upper-case hexadecimal: prefix "abc" and 26 give "abc1A.tmp".
  std::snprintf(name, sizeof name, "%s%s%X.tmp", folder.c_str(), prefix3.c_str(), unique);
  put_text(buffer, kMaxPath, name, wide);
  return unique;
}

}  // namespace

void def_k32_dir() {
  const char* k32 = "kernel32.dll";
  // Attributes are not stored; the call reports success for whatever path it is given.
  for (bool wide : {false, true})
    def(k32, wide ? "SetFileAttributesW" : "SetFileAttributesA", [](Thread&, unsigned, unsigned) { return 1u; });
  for (bool wide : {false, true})
    def(k32, wide ? "CreateDirectoryW" : "CreateDirectoryA",
        [wide](Thread& t, unsigned path, unsigned) { return create_directory(t, guest_text(path, wide)); });
  // rmdir and unlink are the only difference between the two removals, so a folder must be empty
  // to go.
  for (bool wide : {false, true})
    def(k32, wide ? "RemoveDirectoryW" : "RemoveDirectoryA",
        [wide](Thread& t, unsigned path) { return remove_entry(t, guest_text(path, wide), rmdir); });
  for (bool wide : {false, true})
    def(k32, wide ? "DeleteFileW" : "DeleteFileA",
        [wide](Thread& t, unsigned path) { return remove_entry(t, guest_text(path, wide), unlink); });
  for (bool wide : {false, true})
    def(k32, wide ? "MoveFileW" : "MoveFileA", [wide](Thread& t, unsigned from, unsigned to) {
      return move_file(t, guest_text(from, wide), guest_text(to, wide));
    });
  for (bool wide : {false, true})
    def(k32, wide ? "FindFirstFileW" : "FindFirstFileA", [wide](Thread& t, unsigned pattern, unsigned record) {
      return find_first(t, guest_text(pattern, wide), record, wide);
    });
  for (bool wide : {false, true})
    def(k32, wide ? "FindNextFileW" : "FindNextFileA",
        [wide](Thread& t, unsigned handle, unsigned record) { return find_next(t, handle, record, wide); });
  def(k32, "FindClose", [](Thread&, unsigned handle) { return u32(g_host->close(handle)); });
  for (bool wide : {false, true})
    def(k32, wide ? "GetCurrentDirectoryW" : "GetCurrentDirectoryA",
        [wide](Thread&, unsigned cap, unsigned buffer) { return put_text(buffer, cap, g_host->cwd.load(), wide); });
  for (bool wide : {false, true})
    def(k32, wide ? "SetCurrentDirectoryW" : "SetCurrentDirectoryA", [wide](Thread&, unsigned path) {
      // The canonical form is stored, so GetCurrentDirectory returns an absolute path even after a
      // relative one was set. The result is 1 in each case.
      g_host->cwd.store(full_path(guest_text(path, wide)));
      return 1u;
    });
  for (bool wide : {false, true})
    def(k32, wide ? "GetFullPathNameW" : "GetFullPathNameA",
        [wide](Thread& t, unsigned path, unsigned cap, unsigned buffer, unsigned file_part) {
          return full_path_name(t, guest_text(path, wide), cap, buffer, file_part, wide);
        });
  // The path comes back unchanged. The buffer precedes the capacity here, unlike in
  // GetFullPathName.
  def(k32, "GetLongPathNameW",
      [](Thread&, unsigned path, unsigned buffer, unsigned cap) { return put_wstr(buffer, cap, w2s(path)); });
  for (bool wide : {false, true})
    def(k32, wide ? "GetTempPathW" : "GetTempPathA",
        [wide](Thread&, unsigned cap, unsigned buffer) { return put_text(buffer, cap, kTempPath, wide); });
  // Used only when the guest passes 0 as the number. The narrow and wide functions count
  // separately, each from 1, so both can produce the same number.
  static std::atomic<u32> next_temp_a{1};
  def(k32, "GetTempFileNameA", [](Thread&, unsigned folder, unsigned prefix, unsigned unique, unsigned buffer) {
    return temp_file_name(a2s(folder), a2s(prefix).substr(0, 3), unique ? unique : next_temp_a++, buffer, false);
  });
  static std::atomic<u32> next_temp_w{1};
  def(k32, "GetTempFileNameW", [](Thread&, unsigned folder, unsigned prefix, unsigned unique, unsigned buffer) {
    // The prefix is cut to three UTF-16 units before conversion; cutting the UTF-8 text could
    // split a character.
    return temp_file_name(u16_to_utf8(w2s(folder)), u16_to_utf8(w2s(prefix).substr(0, 3)),
                          unique ? unique : next_temp_w++, buffer, true);
  });
  for (bool wide : {false, true})
    def(k32, wide ? "GetDriveTypeW" : "GetDriveTypeA", [](Thread&, unsigned) { return kDriveFixed; });
  def(k32, "GetLogicalDrives", [](Thread&) { return kDrivesCOnly; });
  // Fixed figures: 8 sectors of 512 bytes make a 4096-byte cluster, so 1000000 free clusters are
  // about 4.1 GB of 8.2 GB.
  def(k32, "GetDiskFreeSpaceA", [](Thread& t, unsigned, unsigned per_cluster, unsigned per_sector,
                                   unsigned free_clusters, unsigned clusters) {
    recomp::st32(t.ctx, per_cluster, 8);
    recomp::st32(t.ctx, per_sector, 512);
    recomp::st32(t.ctx, free_clusters, 1000000);
    recomp::st32(t.ctx, clusters, 2000000);
    return 1u;
  });
  def(k32, "GetDiskFreeSpaceExA",
      [](Thread& t, unsigned, unsigned free_to_caller, unsigned total, unsigned total_free) {
        // Shifting by 30 counts in GiB: 100 free of 500. Each output is optional, and a null
        // pointer is skipped.
        constexpr u64 kFree = 100ull << 30;
        constexpr u64 kTotal = 500ull << 30;
        if (free_to_caller) recomp::st64(t.ctx, free_to_caller, kFree);
        if (total) recomp::st64(t.ctx, total, kTotal);
        if (total_free) recomp::st64(t.ctx, total_free, kFree);
        return 1u;
      });
}

}  // namespace qelt::host
