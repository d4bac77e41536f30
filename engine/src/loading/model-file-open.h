// The model file, opened once per load. The pre-scan, the inference library
// and the expert stream each open it again, by the name of this open file
// (/proc/self/fd/N): whatever the path names by then (a FIFO, another model)
// is never read.
#pragma once

#include <string>

class model_file_open {
public:
    model_file_open() = default;
    ~model_file_open();
    model_file_open(const model_file_open &)             = delete;
    model_file_open & operator=(const model_file_open &) = delete;

    // Opens path without blocking (a FIFO or a device would block the open
    // or read without end) and keeps it only when it is a regular file;
    // false otherwise.
    bool open(const char * path);

    // The name that reopens this file; empty until open succeeded.
    const char * name() const { return name_.c_str(); }

private:
    int         fd_ = -1;
    std::string name_;
};
