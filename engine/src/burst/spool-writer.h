// The spool file of a burst: the answer's bytes in emission order, written in
// chunks so that a reader in another process can show the answer as it grows.
#pragma once

#include <cstdio>
#include <string>

class spool_writer {
public:
    // Pending bytes from which a chunk is written and flushed.
    static constexpr size_t k_chunk_bytes = 128;

    spool_writer();
    ~spool_writer();
    spool_writer(const spool_writer &)             = delete;
    spool_writer & operator=(const spool_writer &) = delete;

    // Creates or truncates the file at path; null or empty opens nothing.
    // False when a file was asked for and could not be opened; the burst then
    // runs without one.
    bool open(const char * path);
    bool is_open() const { return file_ != nullptr; }

    // Queues bytes (dropped when no file is open); nothing is written until
    // flush_if_due or finish.
    void append(const std::string & text) {
        if (file_ != nullptr) {
            pending_ += text;
        }
    }
    // Writes and flushes the queued bytes once k_chunk_bytes or more wait.
    void flush_if_due();
    // Writes what is left, flushes and closes. Safe to call twice.
    void finish();

    size_t pending_bytes() const { return pending_.size(); }

private:
    void write_pending();

    std::FILE * file_ = nullptr;
    std::string pending_;
};
