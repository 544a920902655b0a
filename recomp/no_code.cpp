// The tables of a build without generated code: no translated function and no resume point.
#include "recomp/rt.h"

namespace recomp {

extern const TableRow table[1] = {{0, nullptr}};
extern const u32 table_size = 0;
extern const ResumeRow resume_table[1] = {{0, nullptr}};
extern const u32 resume_size = 0;

}  // namespace recomp
