// Names matched ignoring ASCII case on a file system whose own matching is exact.
#pragma once
#include <string>

namespace plat {

struct CaseMatch {
  std::string path;   // root + the components, each in the case of the entry that matched it
  bool found = false; // path names an existing entry
  std::string twin;   // twin + the components in the twin tree's case; set only when found is false
};

// Resolves `rest` ("" or "/a/b/...") below the folder `root`. When root + rest does not exist as given, every
// component that names no entry of its folder exactly takes the name of an entry that matches it ignoring
// ASCII case, looked up below root first and, where root has none, below `twin` (a tree of the same layout,
// empty for none); a component found in neither keeps its own case. So a path made below root follows the
// case of the folders that already exist in either tree. Folder listings are cached until names_changed.
CaseMatch match_case(const std::string& root, const std::string& rest, const std::string& twin = {});

// Forgets the cached listings of `folder` and of every folder below it; called after an entry in it was
// made, removed or renamed.
void names_changed(const std::string& folder);

// Forgets the listing of the folder that holds `path`.
void parent_names_changed(const std::string& path);

}  // namespace plat
