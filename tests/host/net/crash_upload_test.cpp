// The crash-log upload: the endpoint, the redaction, and one pass over a real log folder with a scripted send
// function and with the HTTP double.
#include "host/net/crash_upload.h"

#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/data_dir.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/host/net/http_peer.h"

using namespace qelt::host;

namespace {

// The part after the last slash of the path gives way to crash, so /a/socket and /a/ both become
// /a/crash; an address without a path gains /crash. An https address, a scheme in capitals and an
// empty string yield an empty endpoint.
TEST(CrashUpload, Endpoint) {
  const std::pair<const char*, const char*> cases[] = {
      {"wss://h/ws", "https://h/crash"},
      {"ws://h", "http://h/crash"},
      {"ws://127.0.0.1:9000", "http://127.0.0.1:9000/crash"},
      {"wss://h/a/socket", "https://h/a/crash"},
      {"wss://h:8443/a/", "https://h:8443/a/crash"},
      {"https://h", ""},
      {"WSS://h/ws", ""},
      {"", ""},
  };
  for (const auto& [online, endpoint] : cases) EXPECT_EQ(crash_url(online), endpoint) << online;
}

TEST(CrashUpload, Redaction) {
  struct Case {
    std::string text, home, user, out;
  };
  // The first row fixes the order: the home folder goes first, because replacing pat first would
  // break up /home/pat and the home would no longer match.
  const Case cases[] = {
      {"/home/pat/x and /home/pat/y by pat", "/home/pat", "pat", "~/x and ~/y by <user>"},
      {"at /home/jo by jo", "/home/jo", "jo", "at ~ by jo"},  // a two-character user name stays
      {"/ and x", "/", "patrick", "/ and x"},                   // a one-character home stays
      {"aaaa", "aa", "", "~~"},                                 // no rescan of a replacement
      {"user<user>user", "", "user", "<user><<user>><user>"},
  };
  for (const Case& c : cases) EXPECT_EQ(crash_redact(c.text, c.home, c.user), c.out) << c.text;
  std::string s = "abab";
  // The replacement contains the search text, so the scan has to go on behind each inserted piece:
  // two matches make eight characters, while a scan restarting inside the insertion would never
  // end.
  replace_all(s, "ab", "abab");
  EXPECT_EQ(s, "abababab");
  replace_all(s, "", "x");
  EXPECT_EQ(s, "abababab");
}

// A log folder in a temporary home, and a scripted send function.
class CrashJob : public testing::Test {
 protected:
  // folder is computed from home.path, so home must stay declared before folder: members are
  // initialised in declaration order.
  CrashJob() : folder(log_dir(home.path)) { mkdirs(folder); }

  void add(const std::string& name, const std::string& text) { write_file(folder + "/" + name, text); }
  bool sent_file(const std::string& name) const { return exists(folder + "/sent/" + name); }
  bool waiting(const std::string& name) const { return exists(folder + "/" + name); }
  static bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
  }
  // The folder's crash logs as the system lists them.
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    // The names stay in readdir order, which need not be creation or name order, so that they
    // match the order in which the job meets the files.
    while (const dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n.rfind("crash-", 0) == 0 && n.size() > 4 && n.substr(n.size() - 4) == ".log") names.push_back(n);
    }
    closedir(d);
    return names;
  }
  // Builds a job that records each request in this fixture. The statuses may be empty only if the
  // caller replaces send before running the job.
  crash_upload::Job job(std::vector<int> statuses, bool allowed = true) {
    return {[allowed] { return allowed; },
            folder,
            home.path,
            "patrick",
            "http://127.0.0.1:1/crash",
            "key-1",
            "0.9.0",
            [this, statuses](const plat::HttpRequest& req) {
              requests.push_back(req);
              // The request just recorded picks its status and the last status repeats: with {200,
              // 500, 200} the second request gets 500, with {200} every request gets 200.
              return statuses[std::min(requests.size() - 1, statuses.size() - 1)];
            }};
  }

  TempDir home;
  const std::string folder;
  std::vector<plat::HttpRequest> requests;
};

TEST_F(CrashJob, StopsAtTheFirstFailureInListingOrder) {
  add("crash-20260101-000001-1.log", "one");
  add("crash-20260101-000002-2.log", "two");
  add("crash-20260101-000003-3.log", "three");
  const std::vector<std::string> order = listing();
  ASSERT_EQ(order.size(), 3u);
  // The 200 moves the first log to sent; the 500 for the second ends the pass, so the third status
  // is never used and two logs stay.
  crash_upload::run(job({200, 500, 200}));
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(sent_file(order[0]));
  EXPECT_FALSE(waiting(order[0]));
  EXPECT_TRUE(waiting(order[1]));
  EXPECT_TRUE(waiting(order[2]));
  EXPECT_FALSE(sent_file(order[1]));
}

TEST_F(CrashJob, WhatIsSentAndWhatIsLeft) {
  add("crash-empty.log", "");
  add("crash-big.log", std::string(300000, 'b'));
  add("crash.log", "no dash");
  add("crash-x.txt", "other suffix");
  add("other-crash-1.log", "other prefix");
  crash_upload::run(job({200}));
  ASSERT_EQ(requests.size(), 1u);
  // The request carries the first 204800 of 300000 bytes. The empty log costs no request and stays
  // where it is.
  EXPECT_EQ(requests[0].body, std::string(204800, 'b'));
  EXPECT_EQ(read_file(folder + "/sent/crash-big.log").size(), 300000u);  // moved whole
  EXPECT_TRUE(waiting("crash-empty.log"));
  EXPECT_FALSE(sent_file("crash-empty.log"));
  for (const char* other : {"crash.log", "crash-x.txt", "other-crash-1.log"}) EXPECT_TRUE(waiting(other)) << other;
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].url, "http://127.0.0.1:1/crash");
  EXPECT_EQ(requests[0].timeout, std::chrono::seconds(15));
  const decltype(requests[0].fields) fields = {
      {"X-Qelt-Key", "key-1"}, {"X-Qelt-Version", "0.9.0"}, {"X-Qelt-Platform", "macos"},
      {"Content-Type", "text/plain"}};
  EXPECT_EQ(requests[0].fields, fields);
}

TEST_F(CrashJob, RedactsBeforeTheCut) {
  // The home folder straddles the cut: redacted first, it is gone from what is sent.
  std::string text(204800 - 4, 'a');
  text += home.path + "/x by patrick";
  add("crash-1.log", text);
  crash_upload::run(job({200}));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body.size(), 204800u);
  // After 204796 letters only four bytes of the redacted text still fit: tilde, slash, x and a
  // space. Cutting first would leave the first four characters of the home path, too few to be
  // recognised as the home, and the next check looks for them.
  EXPECT_EQ(requests[0].body.substr(204796), "~/x ");
  EXPECT_EQ(requests[0].body.find(home.path.substr(0, 4)), std::string::npos);
}

TEST_F(CrashJob, NothingWhenNotAllowed) {
  add("crash-1.log", "one");
  crash_upload::run(job({200}, false));
  EXPECT_TRUE(requests.empty());
  EXPECT_TRUE(waiting("crash-1.log"));
}

TEST_F(CrashJob, ThroughTheDouble) {
  HttpPeer peer({{201, ""}, {503, ""}});
  ASSERT_TRUE(peer.started());
  add("crash-1.log", "in " + home.path + " as patrick");
  crash_upload::Job j = job({});
  j.endpoint = peer.url() + "/crash";
  // Takes the place of the scripted function, which has no statuses here. The double's 201 counts
  // as accepted, so the log moves to sent.
  j.send = [](const plat::HttpRequest& req) { return plat::http_request(req).status; };
  crash_upload::run(j);
  const auto seen = peer.wait(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/crash");
  EXPECT_EQ(seen[0].body, "in ~ as <user>");
  EXPECT_EQ(seen[0].field("X-Qelt-Key"), "key-1");
  EXPECT_EQ(seen[0].field("X-Qelt-Version"), "0.9.0");
  EXPECT_EQ(seen[0].field("X-Qelt-Platform"), "macos");
  EXPECT_EQ(seen[0].field("Content-Type"), "text/plain");
  EXPECT_TRUE(sent_file("crash-1.log"));
}

}  // namespace
