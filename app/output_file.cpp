/*
 * Opens output files as stdio streams that remember why a write failed. open_output_stream() hangs
 * a Sink on the stream, and the stream's write and close callbacks report errors to the caller's
 * WriteFailure.
 */
#include "app/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "plat/files.h"

namespace qelt::app {
namespace {

// Owned by the stream and freed in sink_close(). `failure` is only borrowed, so it must outlive
// the stream.
struct Sink {
    int fd;
    std::string shown;
    WriteFailure* failure;
};

ssize_t sink_write(void* cookie, const char* data, std::size_t n) {
    auto* sink = static_cast<Sink*>(cookie);
    const int err = plat::write_all(sink->fd, data, n);
    if (err == 0) return ssize_t(n);
    sink->failure->record(sink->shown, err);
    return -1;
}

int sink_close(void* cookie) {
    auto* sink = static_cast<Sink*>(cookie);
    int result = ::close(sink->fd);
    if (result != 0) sink->failure->record(sink->shown, errno);
    delete sink;
    return result;
}

}  // namespace

void WriteFailure::record(const std::string& shown, int err) {
    if (happened()) return;
    name = shown;
    // happened() tests for a non-zero error, so an unknown reason becomes EIO.
    error = err ? err : EIO;
}

std::string WriteFailure::message() const { return "cannot write " + name + ": " + std::strerror(error); }

int create_output(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // The result isn't looked at here: a folder that is still missing makes open() fail and set
    // errno.
    plat::mkdirs(slash == std::string::npos ? "." : path.substr(0, slash));
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

std::FILE* open_output_stream(const std::string& path, const std::string& shown, WriteFailure& failure) {
    const int fd = create_output(path);
    if (fd < 0) {
        failure.record(shown, errno);
        return nullptr;
    }
    auto* sink = new Sink{fd, shown, &failure};
    cookie_io_functions_t io{};
    io.write = sink_write;
    io.close = sink_close;
    std::FILE* stream = ::fopencookie(sink, "w", io);
    if (!stream) {
        // Recorded before close(), which could change errno.
        failure.record(shown, errno);
        ::close(fd);
        delete sink;
    }
    return stream;
}

}  // namespace qelt::app
