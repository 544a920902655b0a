// The settings file settings.ini: loaded once into an in-memory store, rewritten whole after every change.
// Every operation is serialised by one mutex and may be used from any thread, also before main.
#pragma once
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace qelt::host::settings {

using Section = std::map<std::string, std::string>;  // key -> value
using Store = std::map<std::string, Section>;        // section name -> section; "" is the top level

extern std::mutex g_mu;

std::string path();

// The top-level section.
bool has(const std::string& key);
std::string get(const std::string& key);
// true/yes/on give 1, false/no/off 0 (any case), an empty or missing value the default, else atoi.
int get_int(const std::string& key, int def);
// The same reading of a value's text.
int int_value(std::string_view text, int def);
// Stores the value and saves, unless it is already the key's value; false when the save failed.
bool set(const std::string& key, const std::string& value);

// A named section; asking for one that is not in the store adds it empty, so its header is written.
Section section(const std::string& name);
bool set_section(const std::string& name, const Section& values);

// The file format.
std::string trim(std::string_view s);
Store parse(std::string_view text);
std::string format(const Store& store);
// Writes the store to target through target + ".tmp" (mode 0600, synced, then renamed over the target);
// a failure is reported on standard error and leaves the target as it was.
bool save(const Store& store, const std::string& target);

}  // namespace qelt::host::settings
