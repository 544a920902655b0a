/*
 * Backs each opened member with a stdio stream over a heap Cookie, which gathers the bytes until
 * closing the stream moves them into files and frees it.
 */
#include "member_sink.h"

namespace qelt::app::test {

struct MemberSink::Cookie {
    MemberSink* sink;
    std::string name;
    std::uint32_t size;
    std::string data;
};

ssize_t MemberSink::write(void* c, const char* buf, std::size_t n) {
    auto* k = static_cast<Cookie*>(c);
    // Flags the excess but still keeps the bytes, so they show up in files too.
    if (k->data.size() + n > k->size) k->sink->overrun = true;
    k->data.append(buf, n);
    return ssize_t(n);
}

int MemberSink::close(void* c) {
    auto* k = static_cast<Cookie*>(c);
    ++k->sink->closed;
    k->sink->files[k->name] = std::move(k->data);
    delete k;
    return 0;
}

CabCallbacks MemberSink::callbacks() {
    CabCallbacks cb;
    cb.open = [this](const std::string& name, std::uint32_t size) -> std::FILE* {
        // Recorded before skip is asked, so opened_names also lists skipped members, which opened
        // does not count.
        opened_names.push_back(name);
        if (skip && skip(name)) return nullptr;
        ++opened;
        cookie_io_functions_t io{nullptr, &MemberSink::write, nullptr, &MemberSink::close};
        return fopencookie(new Cookie{this, name, size, {}}, "w", io);
    };
    cb.progress = [this](std::uint64_t done) {
        progress.push_back(done);
        return on_progress ? on_progress(done) : true;
    };
    return cb;
}

}  // namespace qelt::app::test
