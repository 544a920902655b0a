// A hand-written EnumLocalesProc for the locale tests: each call counts, and the callback asks for more.
#pragma once
#include "recomp/types.h"

namespace k32_locale_test {

constexpr u32 kLocalesProc = 0x401000;  // BOOL CALLBACK (LPSTR locale); RET 4
extern int g_locales_proc_calls;

}  // namespace k32_locale_test
