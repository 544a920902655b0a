// kernel32's system services: module handles, run-time DLL loading and procedure lookup over the loaded
// guest images, the built-in DLLs and the guest DLL loader; and init_k32_misc, which registers them.
#pragma once
#include "recomp/types.h"

namespace qelt::host {

// Module handles of the built-in DLLs, which have no image: the first name asked for gets the base, each new
// name the next step.
inline constexpr u32 kPseudoHandleBase = 0x7C000000;
inline constexpr u32 kPseudoHandleStep = 0x10000;

// Registers the kernel32 system-service functions, block by block; the order fixes their stub addresses.
void init_k32_misc();

// The blocks of init_k32_misc that live in files of their own.
void def_locale_functions();  // code pages, locale texts, character types, case mapping, comparison

}  // namespace qelt::host
