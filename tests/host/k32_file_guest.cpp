// The translated function of k32_file_guest.h and its tables.
#include "tests/host/k32_file_guest.h"

#include "tests/guest/kit.h"

using namespace k32_file_test;

namespace recomp {
namespace {

// push 0; push 0x80; push disposition; push 0; push 1; push access; push kPath; call [CreateFileA]; mov esi, eax
void open_save(kit::Regs& r, u32 ret, u32 access, u32 disposition) {
  r.push(0);
  r.push(0x80);
  r.push(disposition);
  r.push(0);
  r.push(1);
  r.push(access);
  r.push(kPath);
  kit::call_indirect(r, ret, r.ld32(kIatCreateFileA));
  r.esi = r.eax;
}

// push 0; push kCount; push size; push buf; push esi; call [iat]; push esi; call [CloseHandle]
void transfer_and_close(kit::Regs& r, u32 ret, u32 iat, u32 buf, u32 size) {
  r.push(0);
  r.push(kCount);
  r.push(size);
  r.push(buf);
  r.push(r.esi);
  kit::call_indirect(r, ret, r.ld32(iat));
  r.push(r.esi);
  kit::call_indirect(r, ret + 7, r.ld32(kIatCloseHandle));
}

u32 f_401000(Ctx* c) {
  kit::Regs r(c);
  r.push(r.esi);
  open_save(r, 0x40101A, 0x40000000, 2);  // GENERIC_WRITE, CREATE_ALWAYS
  transfer_and_close(r, 0x40102E, kIatWriteFile, kText, r.ld32(kTextSize));
  open_save(r, 0x401050, 0x80000000, 3);  // GENERIC_READ, OPEN_EXISTING
  transfer_and_close(r, 0x401064, kIatReadFile, kLoaded, 0x100);
  r.esi = r.pop();
  return kit::ret(r);
}

}  // namespace

extern const TableRow table[] = {{kSaveAndLoad, f_401000}};
extern const u32 table_size = 1;
extern const ResumeRow resume_table[1] = {{0, nullptr}};
extern const u32 resume_size = 0;

}  // namespace recomp
