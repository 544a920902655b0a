// The inline semantics library of translated code: guest memory, flags, integer, locked, string, x87, SSE
// and packed integer operations.
#pragma once
#include "recomp/guest_mem.h"
#include "recomp/ops_flags.h"
#include "recomp/ops_fp.h"
#include "recomp/ops_int.h"
#include "recomp/ops_lock.h"
#include "recomp/ops_packed.h"
#include "recomp/ops_sse.h"
#include "recomp/ops_string.h"
#include "recomp/ops_x87.h"
