#include "host/game/race_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "host/core.h"
#include "host/game/game_state.h"
#include "plat/files.h"

namespace qelt::host::race_record {
namespace {

std::atomic<bool> g_on{false};
std::mutex g_mu;     // guards everything below; taken before the store's own lock
std::string g_folder;
std::string g_race;  // the race id of the last line that opened, or tried to open, a file
std::string g_path;  // the open file's path
int g_fd = -1;

void close_file() {
  if (g_fd >= 0) ::close(g_fd);
  g_fd = -1;
}

// One write(2) of the line and its newline, so a line is in the file when this returns. A failed or short
// write is cut off again, so the file keeps whole lines, and ends the recording of this race.
void write_line(const std::string& line) {
  const std::string text = utf8_scrub(line) + "\n";
  struct stat before;
  if (fstat(g_fd, &before) == 0) {
    ssize_t n;
    do n = ::write(g_fd, text.data(), text.size());
    while (n < 0 && errno == EINTR);
    if (n == ssize_t(text.size())) return;
    if (n > 0) (void)!ftruncate(g_fd, before.st_size);
  }
  logf("[race-record] cannot write %s", g_path.c_str());
  close_file();
}

void open_for(const std::string& race_id) {
  const std::string lobby = state::get("lobby");
  if (lobby != "\"hosting\"" && lobby != "\"joined\"") return;
  plat::mkdirs(g_folder);
  g_path = g_folder + "/" + race_id + ".jsonl";
  g_fd = ::open(g_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (g_fd < 0) {
    logf("[race-record] cannot write %s", g_path.c_str());
    return;
  }
  write_line(state::snapshot_json());
}

void write(const std::string& line, bool close_after) {
  std::lock_guard lock(g_mu);
  const std::string race_id = state::envelope().race_id;
  if (!race_id.empty() && race_id != g_race) {
    g_race = race_id;
    close_file();
    open_for(race_id);
  }
  if (g_fd < 0) return;
  write_line(line);
  if (close_after) close_file();
}

bool ends_in_lobby(const std::string& key, const std::string& value) {
  static constexpr std::string_view kLobby = "/MpLobby\"";
  return key == "screen" && value.size() >= kLobby.size() &&
         std::string_view(value).substr(value.size() - kLobby.size()) == kLobby;
}

}  // namespace

bool on() { return g_on.load(); }

void start(const std::string& folder) {
  {
    std::lock_guard lock(g_mu);
    g_folder = folder;
  }
  g_on.store(true);
  state::subscribe([](const std::string& key, const std::string& value) {
    write(state::change_json(key, value), ends_in_lobby(key, value));
  });
  state::subscribe_events([](const std::string& line) { write(line, false); });
  logf("[race-record] multiplayer races saved to %s", folder.c_str());
}

}  // namespace qelt::host::race_record
