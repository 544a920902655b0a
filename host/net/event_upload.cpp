/*
 * Turns finished multiplayer races into JSON bodies and posts them from one worker thread. Watcher
 * reacts to state changes, has Race build the body and passes it to Uploader::hold, where a newer
 * result of the same race replaces the held one. A return to the lobby, a cleared result, a
 * different race or the end of the hold time moves the held body to the queue, from which the
 * worker sends with retries. Uploader and Watcher each guard their own fields with their own mu_.
 * At exit, finish gives the queue a limited time to empty.
 */
#include "host/net/event_upload.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "host/core.h"
#include "host/game/game_state.h"
#include "host/game/platform.h"
#include "host/net/net_config.h"
#include "plat/http.h"

namespace qelt::host {

namespace event_upload {

// Read for each request, so a change takes effect from the next one.
milliseconds g_request_timeout{15000};

namespace {

// Matched against the raw JSON text, so the members must come in exactly this order and without
// white space. A completed result also begins with kFinal.
constexpr std::string_view kFinal = R"({"final":true,)";
constexpr std::string_view kCompletedFinal = R"({"final":true,"completed":true,)";

bool starts_with(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

const std::string& value_of(const Keys& keys, const std::string& key) {
  // Static, so that a reference can be returned for a missing key as well.
  static const std::string empty;
  const auto it = keys.find(key);
  return it == keys.end() ? empty : it->second;
}

// The race id of a body, for the log.
std::string race_id_of(const std::string& body) {
  static constexpr std::string_view kMember = R"("race_id":")";
  const size_t at = body.find(kMember);
  if (at == std::string::npos) return {};
  const size_t start = at + kMember.size();
  const size_t end = body.find('"', start);
  return body.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

// The values in keys are JSON text already, which is why the lobby is compared with its quotes and
// values are inserted as they stand; only race_id is quoted here. An empty result means that there
// is nothing to send.
std::string body(const std::string& race_id, const Keys& keys) {
  const std::string& lobby = value_of(keys, "lobby");
  if (race_id.empty() || value_of(keys, "roster").empty() || (lobby != "\"hosting\"" && lobby != "\"joined\"") ||
      !starts_with(value_of(keys, "race_result"), kCompletedFinal))
    return {};
  std::string out = "{\"race_id\":\"" + race_id + "\"";
  for (const char* key : kFields)
    if (const std::string& v = value_of(keys, key); !v.empty()) out += ",\"" + std::string(key) + "\":" + v;
  return out + "}";
}

void fill_from(Keys& keys, const Keys& source) {
  for (const auto& [key, value] : source)
    if (std::string& v = keys[key]; v.empty()) v = value;
}

std::string Race::body(const std::string& envelope_race_id, Keys& keys) {
  // An empty envelope id keeps the current race, so a result that arrives without one still
  // belongs to the race last seen.
  if (!envelope_race_id.empty() && envelope_race_id != race_id) {
    race_id = envelope_race_id;
    roster.clear();
  }
  // The roster is taken once, at the race's first final result. Later results of that race reuse
  // it even if the roster key has changed since.
  if (roster.empty() && starts_with(value_of(keys, "race_result"), kFinal)) roster = value_of(keys, "roster");
  if (!roster.empty()) keys["roster"] = roster;
  return event_upload::body(race_id, keys);
}

Clock::time_point hold_expiry(Clock::time_point held_since, milliseconds hold) { return held_since + hold; }

milliseconds backoff(int attempt, milliseconds base) {
  // With a base of 2,000 ms the waits are 2, 4, 8 and so on up to 256 s for attempt 7; attempt 8
  // would give 512 s and is capped at 300. Limiting the shift to 8 keeps it from overflowing at
  // high attempt numbers.
  return std::min(base * (int64_t(1) << std::min(attempt, 8)), milliseconds(300000));
}

Uploader::Uploader(SendFn send, milliseconds hold, milliseconds backoff_base, int attempts)
    : send_(std::move(send)), hold_(hold), backoff_base_(backoff_base), attempts_(attempts) {
  // Started in the body, after the settings above are in place, because run() uses them.
  worker_ = std::thread([this] { run(); });
}

Uploader::~Uploader() {
  {
    std::lock_guard lock(mu_);
    // Set under the lock so that the worker cannot miss it between testing the flag and starting
    // to wait. The join lasts until a request in progress returns; bodies still queued are
    // dropped.
    stopping_ = true;
  }
  cv_.notify_all();
  worker_.join();
}

// The caller must hold mu_. An empty held_body_ means that nothing is held, and clear() makes sure
// of that, since a moved-from string has no specified content.
void Uploader::queue_held() {
  if (held_body_.empty()) return;
  queue_.push_back(std::move(held_body_));
  held_body_.clear();
}

void Uploader::hold(const std::string& race_id, const std::string& body) {
  // An empty body changes nothing: one that is already held stays held.
  if (body.empty()) return;
  {
    std::lock_guard lock(mu_);
    // A held body is replaced only by one of its own race; that of another race is queued first so
    // that it is not lost.
    if (race_id != held_race_) queue_held();
    held_race_ = race_id;
    held_body_ = body;
    // Every update restarts the hold time, so it runs from the latest result.
    held_since_ = Clock::now();
  }
  cv_.notify_all();
}

void Uploader::release() {
  {
    std::lock_guard lock(mu_);
    queue_held();
  }
  cv_.notify_all();
}

bool Uploader::drain(milliseconds limit) {
  std::unique_lock lock(mu_);
  queue_held();
  cv_.notify_all();
  // The wait gives up mu_, which the worker needs to proceed. in_flight_ is tested too, because a
  // body being sent has already left the queue.
  return cv_.wait_for(lock, limit, [&] { return queue_.empty() && !in_flight_; });
}

void Uploader::run() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (!held_body_.empty() && Clock::now() >= hold_expiry(held_since_, hold_)) queue_held();
    if (queue_.empty()) {
      // Neither wait has a condition of its own; after any wake-up, even a spurious one, the loop
      // tests everything again.
      if (held_body_.empty())
        cv_.wait(lock);
      else
        cv_.wait_until(lock, hold_expiry(held_since_, hold_));
      continue;
    }
    const std::string body = std::move(queue_.front());
    queue_.pop_front();
    in_flight_ = true;
    // Sending without the lock lets hold and release return at once while a request is slow.
    lock.unlock();
    for (int attempt = 0; attempt < attempts_; attempt++) {
      const int status = send_(body);
      if (status == 200 || status == 202) break;
      // 408 and 429 are a time-out and too many requests, which may pass, so they are retried like
      // server errors and transport failures.
      if (status >= 400 && status <= 499 && status != 408 && status != 429) break;  // refused for good
      lock.lock();
      const auto until = Clock::now() + backoff(attempt, backoff_base_);
      // New bodies also notify cv_, but the predicate lets only a stop cut the wait short.
      const bool stop = cv_.wait_until(lock, until, [&] { return stopping_; });
      lock.unlock();
      if (stop) break;
    }
    lock.lock();
    in_flight_ = false;
    // Wakes a drain that is waiting for the queue to run empty.
    cv_.notify_all();
  }
}

void Watcher::on_change(const std::string& key, const std::string& value) {
  static constexpr std::string_view kLobbyScreen = "/MpLobby\"";
  if (key == "screen") {
    // The value is JSON text, so the suffix compared includes its closing quote.
    if (value.size() >= kLobbyScreen.size() && value.substr(value.size() - kLobbyScreen.size()) == kLobbyScreen)
      uploader_.release();
    return;
  }
  if (key == "race_result") {
    if (value.empty()) {
      uploader_.release();
      return;
    }
    Keys keys;
    for (const char* field : kFields) keys[field] = state::get(field);
    std::string race_id, out;
    {
      std::lock_guard lock(mu_);
      fill_from(keys, remembered_);
      // The value passed in takes precedence over what the state returned for this key.
      keys["race_result"] = value;
      out = current_race_.body(state::envelope().race_id, keys);
      race_id = current_race_.race_id;
      // last_finished_ limits the log to one line per race, however many completed results follow.
      if (!race_id.empty() && race_id != last_finished_ && starts_with(value, kCompletedFinal)) {
        last_finished_ = race_id;
        if (!out.empty())
          logf("[event-upload] race %s finished; sends on return to the lobby", race_id.c_str());
        else
          logf("[event-upload] race %s not sent: not in a multiplayer lobby (lobby %s)", race_id.c_str(),
               keys["lobby"].c_str());
      }
    }
    // Called after the block has released the watcher's lock, so the two locks are not held
    // together.
    uploader_.hold(race_id, out);
    return;
  }
  // The other keys of the body are remembered.
  const auto is_key = [&](const char* k) { return key == k; };
  // Clearing a key does not erase what is remembered, so a value that vanished before the result
  // arrives can still fill its gap.
  if (value.empty() || std::find_if(std::begin(kFields), std::end(kFields), is_key) == std::end(kFields)) return;
  std::lock_guard lock(mu_);
  remembered_[key] = value;
}

bool finish(Uploader& uploader, milliseconds limit) {
  if (uploader.drain(limit)) return true;
  logf("[event-upload] quit with races unsent");
  return false;
}

SendFn sender(const std::string& endpoint, const std::string& bearer) {
  return [endpoint, bearer](const std::string& body) {
    plat::HttpRequest req;
    req.method = "POST";
    req.url = endpoint;
    req.fields = {{"Authorization", bearer}, {"Content-Type", "application/json"}, {"Accept", "application/json"}};
    req.body = body;
    req.timeout = g_request_timeout;
    const plat::HttpReply reply = plat::http_request(req);
    logf("[event-upload] POST %s -> %d%s%s", race_id_of(body).c_str(), reply.status,
         reply.error.empty() ? "" : " ", reply.error.c_str());
    return reply.status;
  };
}

}  // namespace event_upload

namespace {

// Made once and never destroyed: the worker runs until the process ends.
std::atomic<event_upload::Uploader*> g_uploader{nullptr};
event_upload::Watcher* g_watcher = nullptr;

// Installed only once g_uploader is set, so the pointer is not null here. The exit is held up for
// at most five seconds.
void before_exit() { event_upload::finish(*g_uploader.load(), std::chrono::milliseconds(5000)); }

}  // namespace

void event_upload_start() {
  const char* token = std::getenv("QELT_EVENT_TOKEN");
  if (!token || !*token) return;
  const std::string base = api_base();
  // The token goes only over TLS, or to this machine.
  if (const std::string refusal = http_address_refusal(base); !refusal.empty()) {
    logf("[event-upload] off: upload address refused (%s)", refusal.c_str());
    return;
  }
  const std::string endpoint = base + "/api/event-uploads";
  // A body is held for 30 s and tried up to 12 times; the eleven waits between the tries add up to
  // 1,410 s.
  auto* uploader = new event_upload::Uploader(event_upload::sender(endpoint, std::string("Bearer ") + token),
                                              event_upload::milliseconds(30000), event_upload::milliseconds(2000),
                                              12);
  // The watcher must exist before the subscription, whose callback uses it at once.
  g_watcher = new event_upload::Watcher(*uploader);
  g_uploader = uploader;
  state::subscribe([](const std::string& key, const std::string& value) { g_watcher->on_change(key, value); });
  g_before_exit = before_exit;
  logf("[event-upload] on: %s", endpoint.c_str());
}

bool event_upload_on() { return g_uploader.load() != nullptr; }

namespace platform {

// The full qualification matters: an unqualified call would find this function itself and recurse.
bool event_upload_on() { return qelt::host::event_upload_on(); }

}  // namespace platform

}  // namespace qelt::host
