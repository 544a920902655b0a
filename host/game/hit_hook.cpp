#include "host/game/hit_hook.h"

namespace qelt::host::hit {

int damage(int kind) { return kind == 1 || kind == 3 ? 50 : 100; }

std::string_view powerup_name(int kind) {
  return unsigned(kind) < kNames.size() ? kNames[unsigned(kind)] : std::string_view("unknown");
}

bool is_hit(int kind) { return kind != 0 && kind != 6; }

}  // namespace qelt::host::hit
