// Read-only trees of files read in place: a host folder, or an ISO 9660 or UDF disc image, without mounting.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat {

struct DiscStat {
  bool exists = false;
  bool folder = false;
  std::uint64_t size = 0;  // a file's length in bytes
  // A folder's identity within its tree (device and inode, or its extent in an image): a folder reached
  // again below itself has the identity of its ancestor, so a walk can stop there.
  std::uint64_t device = 0;
  std::uint64_t node = 0;
};

struct DiscEntry {
  std::string name;
  DiscStat stat;  // exists is false for an entry that can't be examined
};

// An open file of a tree; reads are positioned and may come from any thread at once.
class DiscFile {
 public:
  virtual ~DiscFile() = default;
  virtual std::uint64_t size() const = 0;
  // Up to len bytes at offset into dst; fewer only at the end of the file or on a read error, 0 past the end.
  virtual std::size_t read(void* dst, std::size_t len, std::uint64_t offset) const = 0;
};

// Paths inside a tree are relative, with "/" between components ("" is the top; empty components are
// ignored). Each component names the entry that matches it exactly, else one that matches it ignoring ASCII
// case. An image's folder whose listing holds a name with "/", or an empty name, can't be read.
// Safe to use from several threads at once.
class DiscTree {
 public:
  virtual ~DiscTree() = default;
  virtual DiscStat stat(const std::string& path) const = 0;
  // The entries of a folder, hidden ones included, without "." and ".."; false when it can't be read.
  virtual bool list(const std::string& path, std::vector<DiscEntry>& entries) const = 0;
  // A file for reading, or null when the path names no file that can be read whole.
  virtual std::unique_ptr<DiscFile> open(const std::string& path) const = 0;
  // The path for messages: the folder or image path, then "/" and the inner path.
  std::string display(const std::string& path) const;

 protected:
  explicit DiscTree(std::string origin);

 private:
  std::string origin_;
};

// The tree below a host folder (which need not exist: then nothing in it does).
std::unique_ptr<DiscTree> open_folder_tree(const std::string& folder);

// The tree of an ISO 9660 image (with its Joliet or Rock Ridge names), else of a UDF image; null with the
// message in error: "cannot open PATH: " + the system's reason, or "PATH is not an ISO 9660 or UDF disc image".
std::unique_ptr<DiscTree> open_image_tree(const std::string& image, std::string& error);

}  // namespace plat
