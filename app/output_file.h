// Output files of the installation steps, whose write failures keep the system's reason.
#pragma once

#include <cstdio>
#include <string>

namespace qelt::app {

// The first write failure of a run: the name to show and the errno.
struct WriteFailure {
    std::string name;
    int error = 0;

    bool happened() const { return error != 0; }
    void record(const std::string& shown, int err);
    std::string message() const;  // "cannot write NAME: REASON"
};

// Creates (or truncates) the file and its parent folders for writing; -1 with errno set when it can't.
int create_output(const std::string& path);

// A stream over a new file at path; its write and close failures are recorded in failure under `shown`.
// Null (with the failure recorded) when the file can't be created.
std::FILE* open_output_stream(const std::string& path, const std::string& shown, WriteFailure& failure);

}  // namespace qelt::app
