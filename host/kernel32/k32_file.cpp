/*
 * Turns guest file opens into host descriptors wrapped in kernel handles. create_file maps the
 * guest path to a host path, makes parent folders and, where old bytes matter, copies the game
 * file into the overlay, then opens it and stores the descriptor in a FileObj. Other file
 * functions get that descriptor back through fd_of_handle. init_k32_file needs g_host in place,
 * since it makes the three standard handles before registering the exports.
 */
#include "host/kernel32/k32_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "cpu/thread.h"
#include "host/def.h"
#include "host/paths.h"
#include "host/win_error.h"
#include "plat/files.h"
#include "plat/name_case.h"

namespace qelt::host {

u32 g_std_in = 0;
u32 g_std_out = 0;
u32 g_std_err = 0;

FileObj::FileObj(int fd, std::string host_path) {
  type = Type::File;
  this->fd = fd;
  name = std::move(host_path);
}

// Descriptors 0 to 2 belong to the host process and outlive their handles; a failed open's -1 is
// skipped by the same test.
FileObj::~FileObj() {
  if (fd >= 3) ::close(fd);
}

u32 errno_to_win32(int err) {
  switch (err) {
    case EPERM:
    case EACCES:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    default:
      return ERROR_GEN_FAILURE;
  }
}

int fd_of_handle(u32 handle) {
  std::shared_ptr<KObj> obj = g_host->get(handle);
  return obj && obj->type == KObj::Type::File ? obj->fd : -1;
}

// The scan starts at 1 so that the leading slash is not taken for a folder. For /a/b/c.txt it
// tries /a, then /a/b. An existing folder makes mkdir fail, which is harmless, and only a folder
// really created is announced to the name cache.
void mkdirs_parents(const std::string& path) {
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] != '/') continue;
    std::string folder = path.substr(0, i);
    if (mkdir(folder.c_str(), 0755) == 0) plat::parent_names_changed(folder);
  }
}

std::string base_of(const std::string& path) {
  std::string prefix = overlay_dir();
  // A plain prefix comparison: with an overlay of /o and a game folder of /g, /o/save/a.dat
  // becomes /g/save/a.dat.
  if (path.compare(0, prefix.size(), prefix) != 0) return {};
  return game_dir() + path.substr(prefix.size());
}

namespace {

// Copies `from` to `to` through a temporary file beside `to` that takes the name only once every byte is
// written, so a failed copy never hides the file it was copied from. 0, or the errno of the failure.
int copy_into_place(const std::string& from, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  size_t slash = to.find_last_of('/');
  // The temporary file sits in the target's own folder because rename cannot cross file systems.
  // For /o/a.dat the template is /o/.a.dat.XXXXXX, and mkostemp fills in the X's.
  std::string tmp = to.substr(0, slash + 1) + "." + to.substr(slash + 1) + ".XXXXXX";
  int out = mkostemp(tmp.data(), O_CLOEXEC);
  if (out < 0) {
    int err = errno;
    ::close(in);
    return err;
  }
  std::vector<u8> buf(0x10000);
  int err = 0;
  for (;;) {
    ssize_t r = ::read(in, buf.data(), buf.size());
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) err = errno;
    // End of file leaves the loop with err still 0; a failed read or write leaves it with the
    // errno set.
    if (r <= 0 || (err = plat::write_all(out, buf.data(), size_t(r)))) break;
  }
  // mkostemp creates the file with mode 0600, so the usual 0644 is set here. The sync comes before
  // the rename so that the final name does not reach the disk ahead of the bytes.
  if (!err && (fchmod(out, 0644) != 0 || fsync(out) != 0)) err = errno;
  if (::close(out) != 0 && !err) err = errno;
  ::close(in);
  if (!err && rename(tmp.c_str(), to.c_str()) != 0) err = errno;
  if (err) unlink(tmp.c_str());
  else plat::parent_names_changed(to);
  return err;
}

// Copy-on-write: an overlay path that is missing while its game-folder twin is a file gets a copy of the
// twin. 0, or the errno of a failed copy.
int copy_on_write(const std::string& host) {
  std::string twin = base_of(host);
  struct stat st;
  // An overlay file that already exists holds the guest's own changes and must not be overwritten
  // by the game's copy.
  if (twin.empty() || stat(host.c_str(), &st) == 0) return 0;
  if (stat(twin.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return 0;
  return copy_into_place(twin, host);
}

u32 fail(cpu::Thread& t, u32 code) {
  set_last_error(t, code);
  return kInvalidHandleValue;
}

}  // namespace

u32 create_file(cpu::Thread& t, const std::string& path, u32 access, u32 disposition, u32 flags) {
  if (path.empty()) return fail(t, ERROR_PATH_NOT_FOUND);
  bool wants_write = access & kGenericWrite;
  bool wants_read = access & kGenericRead;
  std::string host = winpath_to_host(path, disposition != kOpenExisting || wants_write);

  int access_mode = wants_write ? (wants_read ? O_RDWR : O_WRONLY) : O_RDONLY;
  // Modes that may create a file open it read-write unless write access alone was asked for, even
  // when the guest asked for no write access.
  int creation_mode = wants_write && !wants_read ? O_WRONLY : O_RDWR;
  // These start the file empty: a game file's bytes are never needed for them.
  bool empties = disposition == kCreateNew || disposition == kCreateAlways || disposition == kTruncateExisting;
  if (wants_write || empties || disposition == kOpenAlways) {
    // Folders and copy come before the stat below, so a game file just copied counts as existing
    // and kOpenAlways reports it so.
    mkdirs_parents(host);
    if (!empties)
      if (int err = copy_on_write(host)) return fail(t, errno_to_win32(err));
  }

  struct stat st;
  bool exists = stat(host.c_str(), &st) == 0;
  int oflags = access_mode;
  u32 reported = 0;
  switch (disposition) {
    case kCreateNew:
      if (exists) return fail(t, ERROR_FILE_EXISTS);
      // O_EXCL makes the open itself fail if another thread or process creates the file after the
      // stat.
      oflags = creation_mode | O_CREAT | O_EXCL;
      break;
    case kCreateAlways:
      oflags = creation_mode | O_CREAT | O_TRUNC;
      // Success with a last error set: the guest learns from ERROR_ALREADY_EXISTS that the file
      // was there before, although it gets a valid handle.
      reported = exists ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS;
      break;
    case kOpenExisting:
      if (!exists) return fail(t, ERROR_FILE_NOT_FOUND);
      break;
    case kOpenAlways:
      oflags = creation_mode | O_CREAT;
      reported = exists ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS;
      break;
    case kTruncateExisting:
      oflags = access_mode | O_TRUNC;
      break;
    default:
      break;
  }
  if (exists && S_ISDIR(st.st_mode)) {
    // The guest must ask for a directory handle by flag. It is opened read-only whatever the
    // access mask says, because open refuses a directory for writing.
    if (!(flags & kFileFlagBackupSemantics)) return fail(t, ERROR_ACCESS_DENIED);
    oflags = O_RDONLY;
  }

  int fd = ::open(host.c_str(), oflags | O_CLOEXEC, 0644);
  if (fd < 0) return fail(t, errno_to_win32(errno));
  if (!exists) plat::parent_names_changed(host);
  set_last_error(t, reported);
  return g_host->new_handle(std::make_shared<FileObj>(fd, host));
}

void init_k32_file() {
  g_std_in = g_host->new_handle(std::make_shared<FileObj>(0, std::string()));
  g_std_out = g_host->new_handle(std::make_shared<FileObj>(1, std::string()));
  g_std_err = g_host->new_handle(std::make_shared<FileObj>(2, std::string()));

  using cpu::Thread;
  const char* k32 = "kernel32.dll";
  def(k32, "GetStdHandle", [](Thread&, unsigned which) {
    // The selectors are negative numbers passed as unsigned: -10 is input, -11 is output, and any
    // other value yields the error handle.
    i32 n = i32(which);
    return n == -10 ? g_std_in : n == -11 ? g_std_out : g_std_err;
  });
  def(k32, "SetStdHandle", [](Thread&, unsigned, unsigned) { return 1u; });
  def(k32, "GetFileType", [](Thread&, unsigned h) {
    int fd = fd_of_handle(h);
    // Win32 file types: 0 is unknown, 1 a disk file, 2 a character device. The standard
    // descriptors count as devices even when the host has redirected them.
    return fd < 0 ? 0u : fd <= 2 ? 2u : 1u;
  });
  def(k32, "SetHandleCount", [](Thread&, unsigned n) { return n; });
  def(k32, "CreateFileA", [](Thread& t, unsigned name, unsigned access, unsigned, unsigned, unsigned disposition,
                             unsigned flags, unsigned) {
    return create_file(t, a2s(name), access, disposition, flags);
  });
  def(k32, "CreateFileW", [](Thread& t, unsigned name, unsigned access, unsigned, unsigned, unsigned disposition,
                             unsigned flags, unsigned) {
    return create_file(t, u16_to_utf8(w2s(name)), access, disposition, flags);
  });
  def_k32_file_io();
  def_k32_dir();
  def_k32_file_mapping();
}

}  // namespace qelt::host
