#include "plat/disc.h"

#include <cdio/iso9660.h>
#include <cdio/logging.h>
#include <cdio/udf.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "plat/ascii.h"
#include "plat/name_case.h"

namespace plat {
namespace {

constexpr std::uint64_t kSector = 2048;

std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i <= path.size();) {
    std::size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) out.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// Reads until len bytes are in or the file ends or fails.
std::size_t pread_full(int fd, void* dst, std::size_t len, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < len) {
    ssize_t r = ::pread(fd, static_cast<char*>(dst) + done, len - done, off_t(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += std::size_t(r);
  }
  return done;
}

DiscStat from_stat(const struct stat& st) {
  DiscStat s;
  s.exists = true;
  s.folder = S_ISDIR(st.st_mode);
  s.size = s.folder ? 0 : std::uint64_t(st.st_size);
  s.device = std::uint64_t(st.st_dev);
  s.node = std::uint64_t(st.st_ino);
  return s;
}

// ---- host folders

class HostFile final : public DiscFile {
 public:
  HostFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  std::uint64_t size() const override { return size_; }
  std::size_t read(void* dst, std::size_t len, std::uint64_t offset) const override {
    return pread_full(fd_.fd, dst, len, offset);
  }

 private:
  Fd fd_;
  std::uint64_t size_;
};

class FolderTree final : public DiscTree {
 public:
  explicit FolderTree(std::string root) : DiscTree(root), root_(std::move(root)) {}

  DiscStat stat(const std::string& path) const override {
    struct stat st;
    if (::stat(host_path(path).c_str(), &st) != 0) return {};
    return from_stat(st);
  }

  bool list(const std::string& path, std::vector<DiscEntry>& entries) const override {
    entries.clear();
    DIR* d = ::opendir(host_path(path).c_str());
    if (!d) return false;
    while (dirent* e = ::readdir(d)) {
      std::string_view n = e->d_name;
      if (n == "." || n == "..") continue;
      DiscEntry entry{std::string(n), {}};
      struct stat st;
      if (::fstatat(::dirfd(d), e->d_name, &st, 0) == 0) entry.stat = from_stat(st);
      entries.push_back(std::move(entry));
    }
    ::closedir(d);
    return true;
  }

  std::unique_ptr<DiscFile> open(const std::string& path) const override {
    // Non-blocking, so that a named pipe is refused below instead of waiting for a writer.
    int fd = ::open(host_path(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return nullptr;
    }
    return std::make_unique<HostFile>(fd, std::uint64_t(st.st_size));
  }

 private:
  std::string host_path(const std::string& path) const {
    std::string rest;
    for (const std::string& c : components(path)) rest += "/" + c;
    return match_case(root_, rest).path;
  }

  std::string root_;
};

// ---- disc images

// The descriptor of an image, shared by its tree and the files opened from it.
using ImageFd = std::shared_ptr<const Fd>;

class ImageFile final : public DiscFile {
 public:
  ImageFile(ImageFd fd, std::uint64_t start, std::uint64_t size) : fd_(std::move(fd)), start_(start), size_(size) {}
  std::uint64_t size() const override { return size_; }
  std::size_t read(void* dst, std::size_t len, std::uint64_t offset) const override {
    if (offset >= size_) return 0;
    if (len > size_ - offset) len = std::size_t(size_ - offset);
    return pread_full(fd_->fd, dst, len, start_ + offset);
  }

 private:
  ImageFd fd_;
  std::uint64_t start_;
  std::uint64_t size_;
};

struct Item {
  std::string name;  // as listed
  std::string raw;   // as the image's reader names it: the entry's own name, or its whole path from resolve
  DiscStat stat;
  bool readable = false;     // a file whose bytes lie in one extent at start
  std::uint64_t start = 0;  // byte offset of a file's bytes in the image
};

// The entries of one image folder; one whose names can't be trusted is unreadable.
struct Listing {
  bool readable = false;
  std::uint64_t self = 0;  // the folder's own identity
  std::vector<Item> items;

  const Item* find(const std::string& name) const {
    for (const Item& i : items)
      if (i.name == name) return &i;
    std::string lower = ascii_lower(name);
    for (const Item& i : items)
      if (ascii_lower(i.name) == lower) return &i;
    return nullptr;
  }
};

// A listed name that could be taken for a path, or for the folder itself, makes its folder unreadable. The
// readers hand names over as C strings: a NUL in a name has already ended it.
bool valid_name(const std::string& name) { return !name.empty() && name.find('/') == std::string::npos; }

void quiet_cdio() {
  static std::once_flag once;
  std::call_once(once, [] { cdio_log_set_handler([](cdio_log_level_t, const char*) {}); });
}

class ImageTree final : public DiscTree {
 public:
  ImageTree(std::string image, ImageFd fd, iso9660_t* iso, udf_t* udf)
      : DiscTree(std::move(image)), fd_(std::move(fd)), iso_(iso), udf_(udf) {}
  ~ImageTree() override {
    if (iso_) iso9660_close(iso_);
    if (udf_) udf_close(udf_);
  }

  DiscStat stat(const std::string& path) const override {
    std::lock_guard lock(mu_);
    auto item = resolve(path);
    return item ? item->stat : DiscStat{};
  }

  bool list(const std::string& path, std::vector<DiscEntry>& entries) const override {
    entries.clear();
    std::lock_guard lock(mu_);
    auto item = resolve(path);
    if (!item || !item->stat.folder) return false;
    const Listing& l = listing(item->raw);
    if (!l.readable) return false;
    for (const Item& i : l.items) entries.push_back({i.name, i.stat});
    return true;
  }

  std::unique_ptr<DiscFile> open(const std::string& path) const override {
    std::lock_guard lock(mu_);
    auto item = resolve(path);
    if (!item || item->stat.folder || !item->readable) return nullptr;
    return std::make_unique<ImageFile>(fd_, item->start, item->stat.size);
  }

 private:
  // The entry a path names; its raw field is its reader's full path. Called with mu_ held.
  std::optional<Item> resolve(const std::string& path) const {
    Item at;
    at.stat.exists = true;
    at.stat.folder = true;
    const Listing& top = listing("");
    if (!top.readable) return std::nullopt;
    at.stat.node = top.self;
    for (const std::string& c : components(path)) {
      if (!at.stat.folder) return std::nullopt;
      const Listing& l = listing(at.raw);
      if (!l.readable) return std::nullopt;
      const Item* next = l.find(c);
      if (!next) return std::nullopt;
      std::string raw = at.raw + "/" + next->raw;
      at = *next;
      at.raw = std::move(raw);
    }
    return at;
  }

  // The listing of the folder at the reader's path `raw`, read once. Called with mu_ held.
  const Listing& listing(const std::string& raw) const {
    auto it = listings_.find(raw);
    if (it == listings_.end()) it = listings_.emplace(raw, iso_ ? read_iso(raw) : read_udf(raw)).first;
    return it->second;
  }

  Listing read_iso(const std::string& raw) const {
    Listing l;
    CdioList_t* entries = iso9660_ifs_readdir(iso_, raw.empty() ? "/" : raw.c_str());
    if (!entries) return l;
    const bool plain = iso9660_ifs_get_joliet_level(iso_) == 0;
    l.readable = true;
    for (CdioListNode_t* n = _cdio_list_begin(entries); n; n = _cdio_list_node_next(n)) {
      auto* s = static_cast<iso9660_stat_t*>(_cdio_list_node_data(n));
      std::string name = s->filename;
      if (name == ".") l.self = s->lsn;
      if (name == "." || name == "..") continue;
      Item i;
      i.raw = name;
      if (plain && s->rr.b3_rock != yep) {
        // A bare ISO 9660 name: its ";1" version goes.
        std::string shown(name.size() + 1, '\0');
        shown.resize(std::size_t(iso9660_name_translate_ext(name.c_str(), shown.data(), 0)));
        name = shown;
      }
      if (!valid_name(name)) {
        l.readable = false;
        break;
      }
      i.name = std::move(name);
      i.stat.exists = true;
      i.stat.folder = s->type == iso9660_stat_s::_STAT_DIR;
      i.stat.size = i.stat.folder ? 0 : s->size;
      i.stat.node = s->lsn;
      i.start = std::uint64_t(s->lsn) * kSector;
      i.readable = true;
      l.items.push_back(std::move(i));
    }
    iso9660_filelist_free(entries);
    if (!l.readable) l.items.clear();
    return l;
  }

  Listing read_udf(const std::string& raw) const {
    Listing l;
    udf_dirent_t* d = udf_get_root(udf_, true, 0);
    // Down to the folder by its exact names, each a folder listed in the one above.
    for (const std::string& c : components(raw)) {
      udf_dirent_t* child = nullptr;
      while (d && (d = udf_readdir(d)))
        if (!d->b_parent && c == udf_get_filename(d)) {
          if (udf_is_dir(d)) child = udf_opendir(d);
          break;
        }
      if (d) udf_dirent_free(d);
      d = child;
      if (!d) return l;
    }
    if (!d) return l;
    l.self = d->i_loc;
    l.readable = true;
    while ((d = udf_readdir(d))) {
      if (d->b_parent) continue;
      std::string name = udf_get_filename(d);
      if (name == "." || name == "..") continue;
      if (!valid_name(name)) {
        l.readable = false;
        udf_dirent_free(d);
        break;
      }
      Item i;
      i.name = i.raw = name;
      i.stat.exists = true;
      i.stat.folder = udf_is_dir(d);
      i.stat.size = i.stat.folder ? 0 : udf_get_file_length(d);
      std::uint32_t first = 0, last = 0;
      bool extent = udf_get_lba(&d->fe, &first, &last);
      i.stat.node = first;
      // Only a file that lies in its first extent is read: one in several would read short.
      i.readable = i.stat.size == 0 || (extent && (std::uint64_t(last) - first + 1) * kSector >= i.stat.size);
      i.start = (std::uint64_t(d->i_part_start) + first) * kSector;
      l.items.push_back(std::move(i));
    }
    if (!l.readable) l.items.clear();
    return l;
  }

  ImageFd fd_;
  iso9660_t* iso_;
  udf_t* udf_;
  mutable std::mutex mu_;
  mutable std::map<std::string, Listing> listings_;  // by the reader's path; guarded by mu_
};

}  // namespace

DiscTree::DiscTree(std::string origin) : origin_(std::move(origin)) {}

std::string DiscTree::display(const std::string& path) const {
  std::string out = origin_;
  for (const std::string& c : components(path)) out += "/" + c;
  return out;
}

std::unique_ptr<DiscTree> open_folder_tree(const std::string& folder) {
  std::string root = folder;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return std::make_unique<FolderTree>(std::move(root));
}

std::unique_ptr<DiscTree> open_image_tree(const std::string& image, std::string& error) {
  quiet_cdio();
  int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = "cannot open " + image + ": " + std::strerror(errno);
    return nullptr;
  }
  auto shared = std::make_shared<const Fd>(fd);
  const std::string not_image = image + " is not an ISO 9660 or UDF disc image";
  struct stat st;
  if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
    error = not_image;
    return nullptr;
  }
  // The readers open the same file through the descriptor, whatever happens to the path meanwhile.
  const std::string same = "/proc/self/fd/" + std::to_string(fd);
  if (iso9660_t* iso = iso9660_open_ext(same.c_str(), ISO_EXTENSION_ALL))
    return std::make_unique<ImageTree>(image, std::move(shared), iso, nullptr);
  if (udf_t* udf = udf_open(same.c_str())) {
    udf_dirent_t* root = udf_get_root(udf, true, 0);
    if (root) {
      udf_dirent_free(root);
      return std::make_unique<ImageTree>(image, std::move(shared), nullptr, udf);
    }
    udf_close(udf);
  }
  error = not_image;
  return nullptr;
}

}  // namespace plat
