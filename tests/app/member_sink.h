// Captures the members a cabinet run hands out, through streams that check sizes and count closes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/cab.h"

namespace qelt::app::test {

class MemberSink {
public:
    // Names `open` returns null for; every other member is captured.
    std::function<bool(const std::string&)> skip;
    // Answer of `progress` (after recording the count); continue when empty.
    std::function<bool(std::uint64_t)> on_progress;

    CabCallbacks callbacks();

    std::map<std::string, std::string> files;  // members whose stream was closed
    std::vector<std::string> opened_names;
    std::vector<std::uint64_t> progress;
    int opened = 0;
    int closed = 0;
    bool overrun = false;  // more bytes than the member's size were written

private:
    struct Cookie;
    static ssize_t write(void* c, const char* buf, std::size_t n);
    static int close(void* c);
};

}  // namespace qelt::app::test
