// The inline semantics library of translated code: guest memory, flags, integer, locked, string, x87, SSE,
// packed integer operations and the FXSAVE image. A translated function keeps its registers, a Flags value
// and, where it uses the x87 unit, an X87 value in locals: loaded from the Ctx at entry and after calls,
// written back (store_flags, store_x87) before calls and exits.
#pragma once
#include "recomp/guest_mem.h"
#include "recomp/ops_flags.h"
#include "recomp/ops_fp.h"
#include "recomp/ops_fxsave.h"
#include "recomp/ops_int.h"
#include "recomp/ops_lock.h"
#include "recomp/ops_packed.h"
#include "recomp/ops_sse.h"
#include "recomp/ops_string.h"
#include "recomp/ops_x87.h"
