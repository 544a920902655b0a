// Helpers of the cabinet tests: run the reader over files or bytes and compare with cabextract.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/cab.h"
#include "cab_writer.h"
#include "fixture_tools.h"
#include "member_sink.h"

namespace qelt::app::test {

inline std::string as_string(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }

inline CabInput memory_input(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    return {name, [&bytes](void* dst, std::size_t len, std::uint64_t off) -> std::size_t {
                if (off >= bytes.size()) return 0;
                std::size_t n = std::min<std::size_t>(len, bytes.size() - off);
                std::memcpy(dst, bytes.data() + off, n);
                return n;
            }};
}

// Member names with sizes and a digest, for failure messages.
inline std::string describe(const std::map<std::string, std::string>& files) {
    std::string out;
    for (const auto& [name, bytes] : files)
        out += name + ":" + std::to_string(bytes.size()) + ":" + std::to_string(std::hash<std::string>{}(bytes) % 100000) + " ";
    return out;
}

// Runs the reader over in-memory cabinets; every stream it opened must be closed again.
inline std::string extract(const std::vector<std::vector<std::uint8_t>>& cabs, MemberSink& sink) {
    std::vector<CabInput> inputs;
    for (std::size_t i = 0; i < cabs.size(); ++i) inputs.push_back(memory_input("cab" + std::to_string(i), cabs[i]));
    std::string err = cab_extract(inputs, sink.callbacks());
    EXPECT_EQ(sink.opened, sink.closed) << "stream left open";
    EXPECT_FALSE(sink.overrun);
    return err;
}

// Writes the cabinets into dir (the first one is what cabextract is given) and checks that both readers
// return exactly `expected`.
inline void expect_same_as_cabextract(const TempDir& dir, const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& cabs,
                                      const std::map<std::string, std::string>& expected) {
    std::vector<std::string> paths;
    for (const auto& [name, bytes] : cabs) {
        write_file(dir / name, bytes);
        paths.push_back(dir / name);
    }
    MemberSink sink;
    EXPECT_EQ(cab_extract(paths, sink.callbacks()), "");
    EXPECT_EQ(sink.opened, sink.closed);
    EXPECT_TRUE(sink.files == expected) << describe(sink.files) << "vs " << describe(expected);
    auto peer = cabextract(paths.front());
    EXPECT_EQ(peer.status, 0);
    EXPECT_TRUE(peer.files == expected) << "cabextract: " << describe(peer.files) << "vs " << describe(expected);
}

}  // namespace qelt::app::test
