// Whether another run of the program is going on: every run that joins holds a shared lock on one file for
// the rest of its life; a run that cannot first lock the file exclusively knows another one holds it.
#pragma once
#include <string>

namespace plat {

// Joins the runs that share the lock file (created when missing); returns whether another run held it. A
// file that cannot be opened or locked counts as no other run.
bool instance_join(const std::string& lock_path);
// What the join found; false when this process never joined.
bool instance_another_runs();

}  // namespace plat
