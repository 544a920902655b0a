#include "host/system/shell32.h"

#include <string>

#include "cpu/thread.h"
#include "host/core.h"
#include "host/data_dir.h"
#include "host/def.h"
#include "host/paths.h"

namespace qelt::host {
namespace {

constexpr u32 kMaxPath = 260;
constexpr u32 SE_ERR_NOASSOC = 31;

// The Windows folder of a CSIDL; its flag bits (CSIDL_FLAG_CREATE and the others) change nothing.
const char* folder_path(u32 csidl) {
  switch (csidl & 0xFF) {
    case 0x05: return "C:\\Users\\qelt\\Documents";        // CSIDL_PERSONAL
    case 0x1A: return "C:\\Users\\qelt\\AppData\\Roaming";  // CSIDL_APPDATA
    case 0x1C: return "C:\\Users\\qelt\\AppData\\Local";    // CSIDL_LOCAL_APPDATA
    case 0x23: return "C:\\ProgramData";                    // CSIDL_COMMON_APPDATA
    case 0x24: return "C:\\Windows";                        // CSIDL_WINDOWS
    case 0x26: return "C:\\Program Files";                  // CSIDL_PROGRAM_FILES
    default: return "C:\\Users\\qelt";                      // the profile folder
  }
}

}  // namespace

void def_shell32() {
  const char* dll = "shell32.dll";
  using cpu::Thread;
  using uint = unsigned;
  // The folder exists on the host afterwards, where the guest's writes into it go.
  def(dll, "SHGetFolderPathA", [](Thread&, uint, uint csidl, uint, uint, uint buf) -> uint {
    const std::string path = folder_path(csidl);
    put_cstr(buf, kMaxPath, path);
    mkdirs(winpath_to_host(path, true));
    return 0;
  });
  def(dll, "ShellExecuteA", [](Thread&, uint, uint, uint, uint, uint, uint) { return SE_ERR_NOASSOC; });
}

}  // namespace qelt::host
