// The network configuration from environment and settings, the online address check, the online host and
// the name table.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "host/net/net_config.h"
#include "host/net/ws_tunnel.h"
#include "tests/fixtures/stderr_lines.h"

using namespace qelt::host;

namespace {

using Vars = std::map<std::string, std::string>;

// These environment variables and settings, which must outlive the sources.
NetSources sources_of(const Vars& env, const Vars& settings) {
  return {[&](const char* name) -> const char* {
            auto it = env.find(name);
            return it == env.end() ? nullptr : it->second.c_str();
          },
          [&](const std::string& key) {
            auto it = settings.find(key);
            return it == settings.end() ? std::string() : it->second;
          }};
}

// The configuration that these environment variables and settings give, and the lines it logged.
NetConfig config_of(const Vars& env, const Vars& settings, std::vector<std::string>* lines = nullptr) {
  NetConfig c;
  const NetSources sources = sources_of(env, settings);
  const auto found = stderr_lines([&] { c = make_net_config(sources); });
  if (lines) *lines = found;
  return c;
}

const char* kRefusedLine = "[online] online address refused (%s); online play off";

std::string refused(const std::string& reason) {
  char line[200];
  std::snprintf(line, sizeof line, kRefusedLine, reason.c_str());
  return line;
}

TEST(NetConfig, OnlineAddressAndItsSources) {
  struct Case {
    Vars env, settings;
    std::optional<std::string> url;
    std::string host;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{}, {}, std::nullopt, "", {}},                                   // the built-in address is empty
      {{}, {{"LobbyServerURL", ""}}, std::nullopt, "", {}},
      {{}, {{"LobbyServerURL", "wss://play.example/socket"}}, "wss://play.example/socket", "play.example", {}},
      {{{"QELT_ONLINE_URL", "wss://a.example:8443/s"}}, {{"LobbyServerURL", "wss://b.example/s"}},
       "wss://a.example:8443/s", "a.example", {}},
      {{{"QELT_ONLINE_URL", ""}}, {{"LobbyServerURL", "wss://b.example/s"}}, std::nullopt, "", {}},
      {{{"QELT_ONLINE_URL", "off"}}, {}, std::nullopt, "", {}},
      {{{"QELT_ONLINE_URL", "OFF"}}, {}, std::nullopt, "", {refused("not a wss:// or ws:// address")}},
      {{{"QELT_ONLINE_URL", "ws://127.0.0.1:9000/socket"}}, {}, "ws://127.0.0.1:9000/socket", "127.0.0.1", {}},
      {{{"QELT_ONLINE_URL", "ws://example.org/socket"}}, {}, std::nullopt, "",
       {refused("ws:// to a host that is not loopback")}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    const NetConfig config = config_of(c.env, c.settings, &lines);
    EXPECT_EQ(config.online_url, c.url) << (c.url ? *c.url : "(none)");
    EXPECT_EQ(config.online_host, c.host);
    EXPECT_EQ(lines, c.lines);
  }
}

TEST(NetConfig, KeyOfflineAndAdapter) {
  EXPECT_EQ(config_of({}, {}).online_key, "");
  EXPECT_EQ(config_of({}, {{"OnlineKey", "k1"}}).online_key, "k1");
  EXPECT_EQ(config_of({{"QELT_ONLINE_KEY", ""}}, {{"OnlineKey", "k1"}}).online_key, "");
  EXPECT_EQ(config_of({{"QELT_ONLINE_KEY", "k2"}}, {{"OnlineKey", "k1"}}).online_key, "k2");

  struct Offline {
    Vars env, settings;
    bool offline;
  };
  const Offline offline[] = {
      {{}, {}, false},
      {{{"QELT_OFFLINE", ""}}, {}, true},
      {{{"QELT_OFFLINE", "0"}}, {}, true},
      {{}, {{"Offline", "yes"}}, true},
      {{}, {{"Offline", "On"}}, true},
      {{}, {{"Offline", "2"}}, true},
      {{}, {{"Offline", "no"}}, false},
      {{}, {{"Offline", "0"}}, false},
  };
  for (const Offline& c : offline) EXPECT_EQ(config_of(c.env, c.settings).offline, c.offline);

  const std::pair<const char*, uint32_t> adapters[] = {
      {"192.168.1.20", 0xC0A80114}, {" 10.0.0.1 ", 0x0A000001}, {"192.168.1.256", 0}, {"192.168.1.20x", 0},
      {"10.0.0", 0},                {"", 0},                    {"1.2.3.4.5", 0},     {"0001.2.3.4", 0},
  };
  for (const auto& [text, ip] : adapters)
    EXPECT_EQ(config_of({{"QELT_ADAPTER_IP", text}}, {}).adapter_ip, ip) << text;
  EXPECT_EQ(config_of({}, {}).adapter_ip, 0u);
}

TEST(NetConfig, OnlineAddressCheck) {
  const std::pair<const char*, const char*> cases[] = {
      {"wss://play.example/socket", ""},
      {"wss://play.example:443/socket", ""},
      {"ws://127.0.0.1:9000/socket", ""},
      {"ws://127.9.8.7/socket", ""},
      {"ws://localhost:9000", ""},
      {"ws://example.org/socket", "ws:// to a host that is not loopback"},
      {"ws://0.0.0.0:9000/socket", "ws:// to a host that is not loopback"},
      {"ws://127.0.0.1.example/socket", "ws:// to a host that is not loopback"},
      {"wss://u:p@h/socket", "user info"},
      {"wss://", "no host"},
      {"wss://:443/socket", "no host"},
      {"wss://h:99999/socket", "bad port"},
      {"wss://h:/socket", "bad port"},
      {"wss://h/so cket", "space or control byte"},
      {"wss://h/\x01", "space or control byte"},
      {"https://h/socket", "not a wss:// or ws:// address"},
      {"WSS://h/socket", "not a wss:// or ws:// address"},
  };
  for (const auto& [url, reason] : cases) EXPECT_EQ(online_address_refusal(url), reason) << url;
}

TEST(NetConfig, HttpAddressCheck) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://api.example", ""},
      {"https://api.example:8443/v1", ""},
      {"http://127.0.0.1:8080", ""},
      {"http://localhost", ""},
      {"http://api.example", "http:// to a host that is not loopback"},
      {"http://0.0.0.0:8080", "http:// to a host that is not loopback"},
      {"https://user:secret@api.example", "user info"},
      {"http://u@127.0.0.1", "user info"},
      {"wss://api.example", "not a https:// or http:// address"},
      {"ftp://127.0.0.1", "not a https:// or http:// address"},
      {"https://", "no host"},
  };
  for (const auto& [url, reason] : cases) EXPECT_EQ(http_address_refusal(url), reason) << url;
}

TEST(NetConfig, ServiceBases) {
  struct Case {
    Vars env, settings;
    std::string api, release;
  };
  const Case cases[] = {
      {{}, {}, "", ""},
      {{{"QELT_EVENT_URL", "https://e.example"}}, {{"EventServerURL", "https://s.example"}}, "https://e.example", ""},
      {{{"QELT_EVENT_URL", ""}}, {{"EventServerURL", "https://s.example/"}}, "https://s.example", ""},
      {{{"QELT_EVENT_URL", "https://e.example//"}}, {}, "https://e.example", ""},
      {{}, {{"ReleaseServerURL", "https://r.example/files//"}}, "", "https://r.example/files"},
  };
  for (const Case& c : cases) {
    const NetSources src = sources_of(c.env, c.settings);
    EXPECT_EQ(api_base(src), c.api);
    EXPECT_EQ(release_base(src), c.release);
  }
}

TEST(NetConfig, OnlineHost) {
  const std::pair<const char*, const char*> cases[] = {
      {"wss://play.example/socket", "play.example"}, {"wss://play.example:8443/socket", "play.example"},
      {"ws://127.0.0.1", "127.0.0.1"},               {"play.example/socket", "play.example"},
      {"wss://a.example?x=1", "a.example?x=1"},
  };
  for (const auto& [url, host] : cases) EXPECT_EQ(online_host_of(url), host) << url;
}

TEST(NameTable, Replacements) {
  const Vars names = {{"AuthHost", "auth.former.example"},
                      {"LobbyHost", "lobby.former.example"},
                      {"NatHosts", "nat1.former.example, nat2.former.example,,nat3.former.example,"
                                   "nat4.former.example,nat5.former.example"}};
  Vars off = names;
  EXPECT_TRUE(build_dns_map(config_of({}, off)).empty());
  Vars on = names;
  on["LobbyServerURL"] = "wss://play.example/socket";
  const DnsMap expected = {{"auth.former.example", "@auth"},       {"lobby.former.example", "@lsg"},
                           {"nat1.former.example", "play.example"}, {"nat2.former.example", "play.example"},
                           {"nat3.former.example", "play.example"}, {"nat4.former.example", "play.example"}};
  EXPECT_EQ(build_dns_map(config_of({}, on)), expected);
  EXPECT_TRUE(build_dns_map(config_of({}, {{"LobbyServerURL", "wss://play.example/socket"}})).empty());

  EXPECT_EQ(replacement_address("@auth"), 0xC000024Du);
  EXPECT_EQ(replacement_address("@lsg"), 0xC000024Eu);
  EXPECT_EQ(replacement_address("@x"), 0xC000024Eu);
  EXPECT_EQ(replacement_address("@AUTH"), 0xC000024Eu);
  EXPECT_EQ(replacement_address("auth.former.example"), std::nullopt);
  EXPECT_EQ(replacement_address(""), std::nullopt);
}

TEST(NameTable, ProcessTableFollowsTheConfiguration) {
  NetConfig c;
  c.online_url = "wss://play.example/socket";
  c.online_host = "play.example";
  c.auth_host = "auth.former.example";
  set_net_config(c);
  EXPECT_STREQ(online_url(), "wss://play.example/socket");
  EXPECT_EQ(dns_map(), (DnsMap{{"auth.former.example", "@auth"}}));
}

}  // namespace
