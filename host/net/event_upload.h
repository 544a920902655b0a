// The race-result upload: the store's keys of a finished multiplayer race become one JSON body, held until
// the player is back in the lobby (or a time has passed without a newer result of that race), then posted to
// the community service by a worker thread with retries and back-off.
#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace qelt::host {

namespace event_upload {

using Keys = std::map<std::string, std::string>;  // key -> JSON value; missing and empty are alike
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The body's keys after race_id, in body order.
inline constexpr const char* kFields[] = {"lobby", "race_type", "track", "track_name",
                                          "route_name", "laps", "roster", "race_result"};

// The body of a finished race: race_id first, then every non-empty key of kFields; empty unless the race id
// and the roster are set, the lobby is "hosting" or "joined" and the result is a completed final one.
std::string body(const std::string& race_id, const Keys& keys);
// Each key of keys whose value is empty takes the value of source.
void fill_from(Keys& keys, const Keys& source);

// The race being uploaded, whose roster is frozen at its first final result.
struct Race {
  std::string race_id;
  std::string roster;
  // The body of the race id (from the envelope) and keys; a new race id starts a new race.
  std::string body(const std::string& envelope_race_id, Keys& keys);
};

// When a body held since held_since leaves the hold, and the wait after failed attempt n (from 0).
Clock::time_point hold_expiry(Clock::time_point held_since, milliseconds hold);
milliseconds backoff(int attempt, milliseconds base);

// Sends one body; the HTTP status (0 for a transport failure).
using SendFn = std::function<int(const std::string& body)>;

class Uploader {
 public:
  Uploader(SendFn send, milliseconds hold, milliseconds backoff_base, int attempts);
  // Ends the worker once its current body is settled.
  ~Uploader();
  Uploader(const Uploader&) = delete;
  Uploader& operator=(const Uploader&) = delete;

  // Holds the body of a race (a newer body of the same race replaces it; another race's queues the held one).
  void hold(const std::string& race_id, const std::string& body);
  // Queues the held body.
  void release();
  // Queues the held body and waits up to limit until nothing is queued or in flight; whether that came.
  bool drain(milliseconds limit);

 private:
  void run();
  void queue_held();  // under mu_

  const SendFn send_;
  const milliseconds hold_, backoff_base_;
  const int attempts_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  std::string held_race_, held_body_;
  Clock::time_point held_since_;
  bool in_flight_ = false;
  bool stopping_ = false;
  std::thread worker_;
};

// Watches the store's changes for the uploader: remembers the lobby and race keys, builds a race's body at
// its final result and hands it to the uploader.
class Watcher {
 public:
  explicit Watcher(Uploader& uploader) : uploader_(uploader) {}
  // The store's change subscriber.
  void on_change(const std::string& key, const std::string& value);

 private:
  Uploader& uploader_;
  std::mutex mu_;  // guards the three below; never held together with the uploader's
  Keys remembered_;
  Race current_race_;
  std::string last_finished_;
};

// The exit's wait: drains up to limit, "[event-upload] quit with races unsent" when that was not enough.
bool finish(Uploader& uploader, milliseconds limit);

// The send function of an endpoint: a POST with the bearer value, logged with its race id and status.
SendFn sender(const std::string& endpoint, const std::string& bearer);

// The bound of each request (tests shrink it).
extern milliseconds g_request_timeout;

}  // namespace event_upload

// With QELT_EVENT_TOKEN set and not empty and an acceptable endpoint: the uploader, its store subscriber and
// its exit function; otherwise nothing (a refused endpoint logs why).
void event_upload_start();
bool event_upload_on();

}  // namespace qelt::host
