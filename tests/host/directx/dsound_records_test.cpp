// The guest records and identifiers of dsound.dll against the mingw-w64 DirectSound headers, as the
// probe's assembly reports them: every record's size, every field's offset, every identifier's bytes.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "host/directx/dsound.h"
#include "host/directx/dsound_records.h"
#include "tests/fixtures/probe_facts.h"
#include "tests/host/directx/mingw/dsound_lists.h"

namespace {

using namespace qelt::host;

const std::map<std::string, int64_t>& sdk() {
  static const std::map<std::string, int64_t> facts = read_probe_facts(DSOUND_PROBE_ASM);
  return facts;
}

// scripts/deps.sh installs the probe's compiler: a missing probe is a broken set-up.
#define NEED_PROBE()                                                                                      \
  if (sdk().empty())                                                                                      \
    FAIL() << "no probe output at " << DSOUND_PROBE_ASM << " (i686-w64-mingw32-gcc: gcc-mingw-w64-i686-win32)"; \
  static_assert(true)

int64_t sdk_fact(const std::string& key) {
  auto it = sdk().find(key);
  EXPECT_NE(it, sdk().end()) << "the probe did not report " << key;
  return it == sdk().end() ? -1 : it->second;
}

TEST(DsoundRecords, SizesAndOffsetsMatchTheSdk) {
  NEED_PROBE();
  struct Fact {
    std::string key;
    int64_t ours;
  };
#define SIZE(OURS, R) {"size " #R, int64_t(sizeof(OURS))},
#define OFFSET(OURS, R, OURS_FIELD, F) {"offset " #R " " #F, int64_t(offsetof(OURS, OURS_FIELD))},
  const Fact facts[] = {DSOUND_RECORDS(SIZE) DSOUND_FIELDS(OFFSET)};
#undef SIZE
#undef OFFSET
  for (const Fact& f : facts) EXPECT_EQ(f.ours, sdk_fact(f.key)) << f.key;
}

TEST(DsoundRecords, IdentifiersMatchTheSdk) {
  NEED_PROBE();
  struct Id {
    std::string name;
    Iid ours;
  };
#define ID(OURS, N) {#N, OURS},
  const Id ids[] = {DSOUND_IIDS(ID)};
#undef ID
  for (const Id& id : ids)
    for (size_t i = 0; i < id.ours.size(); ++i)
      EXPECT_EQ(id.ours[i], sdk_fact("iid " + id.name + " " + std::to_string(i))) << id.name << " byte " << i;
}

}  // namespace
