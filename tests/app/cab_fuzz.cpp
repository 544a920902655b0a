// Fuzz target over cab_extract on in-memory input. The input is one cabinet, or several joined: each later
// "MSCF" starts the next cabinet of the chain.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/cab.h"

namespace {

// State behind one output stream: created in cb.open, freed in count_close. closed points at the
// counter of the current run.
struct Member {
    std::uint32_t size;
    std::uint64_t written = 0;
    int* closed;
};

ssize_t count_write(void* c, const char*, std::size_t n) {
    auto* m = static_cast<Member*>(c);
    // stdio may hold bytes back until fclose, but they still pass through here before count_close,
    // so an excess is noticed at the latest then.
    m->written += n;
    if (m->written > m->size) std::abort();  // more bytes than the member holds
    return ssize_t(n);
}

int count_close(void* c) {
    auto* m = static_cast<Member*>(c);
    // The counter is reached through m, so it has to be raised before the delete.
    ++*m->closed;
    delete m;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::pair<const std::uint8_t*, std::size_t>> parts;
    std::size_t start = 0;
    // Starts at 1 so that a signature at the very beginning does not split off an empty part. At
    // most three splits give at most four cabinets.
    for (std::size_t i = 1; i + 4 <= size && parts.size() < 3; ++i) {
        if (std::memcmp(data + i, "MSCF", 4) == 0) {
            parts.emplace_back(data + start, i - start);
            start = i;
        }
    }
    parts.emplace_back(data + start, size - start);

    std::vector<qelt::app::CabInput> inputs;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const std::uint8_t* p = parts[k].first;
        const std::size_t n = parts[k].second;
        inputs.push_back({"cab" + std::to_string(k), [p, n](void* dst, std::size_t len, std::uint64_t off) {
                              // Has to come before the subtraction below, which would wrap for an
                              // offset past the end.
                              if (off >= n) return std::size_t(0);
                              std::size_t got = std::min<std::size_t>(len, n - std::size_t(off));
                              std::memcpy(dst, p + off, got);
                              return got;
                          }});
    }
    int opened = 0, closed = 0, blocks = 0;
    qelt::app::CabCallbacks cb;
    cb.open = [&](const std::string& name, std::uint32_t member_size) -> std::FILE* {
        if (!name.empty() && name[0] == 's') return nullptr;  // some members are skipped
        // Counted after the skip, since a refused member has no stream to close.
        ++opened;
        cookie_io_functions_t io{nullptr, count_write, nullptr, count_close};
        return fopencookie(new Member{member_size, 0, &closed}, "w", io);
    };
    // Returns false on call 4096, which bounds the work on a single input.
    cb.progress = [&](std::uint64_t) { return ++blocks < 4096; };
    // The returned error is ignored: any outcome is fine as long as the counts hold.
    qelt::app::cab_extract(inputs, cb);
    if (opened != closed) std::abort();  // a stream was left open
    return 0;
}
