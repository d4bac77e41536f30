#pragma once

#include <cstddef>
#include <cstdint>

#include <QByteArrayView>
#include <QString>

#include "nativelibrary.h"

class NativeBuffer;

// The C runtime's allocator, bound by name: every buffer handed to the engine
// comes from it, so the engine and the UI module agree on one heap whatever
// runtime each was built with. The names are settable so that tests can bind
// a counting allocator.
struct CRuntimeLocation
{
    QString library = QStringLiteral("libc.so.6");
    QByteArray mallocName = QByteArrayLiteral("malloc");
    QByteArray freeName = QByteArrayLiteral("free");
};

class NativeHeap
{
public:
    using MallocFn = void *(*)(std::size_t);
    using FreeFn = void (*)(void *);

    NativeHeap() = default;
    // Empty (isValid() false) with errorText set when a name does not bind.
    static NativeHeap bind(const CRuntimeLocation &location, QString *errorText);

    bool isValid() const;

    // Zero-filled, so statistics arrays start cleared and short-text outputs
    // start with a 0 byte. Throws std::bad_alloc when the heap refuses: the
    // engine must never be handed a null buffer.
    NativeBuffer allocate(std::size_t bytes) const;
    // The text's UTF-8 bytes followed by one 0 byte.
    NativeBuffer allocUtf8(const QString &text) const;

private:
    friend class NativeBuffer;

    MallocFn m_malloc = nullptr;
    FreeFn m_free = nullptr;
};

// One C-heap block, released with the bound free when it goes out of scope,
// on every path out of a command, exceptions included.
class NativeBuffer
{
public:
    NativeBuffer(const NativeBuffer &) = delete;
    NativeBuffer &operator=(const NativeBuffer &) = delete;
    NativeBuffer(NativeBuffer &&other) noexcept;
    NativeBuffer &operator=(NativeBuffer &&other) noexcept;
    ~NativeBuffer();

    std::size_t size() const { return m_size; }
    void *data() const { return m_data; }
    char *chars() const { return static_cast<char *>(m_data); }
    double *doubles() const { return static_cast<double *>(m_data); }
    uint32_t *codes() const { return static_cast<uint32_t *>(m_data); }
    int32_t *int32s() const { return static_cast<int32_t *>(m_data); }
    // Capacity as the engine's int32 argument.
    int32_t capacity() const { return static_cast<int32_t>(m_size); }

private:
    friend class NativeHeap;
    NativeBuffer(void *data, std::size_t size, NativeHeap::FreeFn freeFn);
    void release();

    void *m_data = nullptr;
    std::size_t m_size = 0;
    NativeHeap::FreeFn m_free = nullptr;
};

// Reads a NUL-terminated short text of the engine: up to the first 0 byte or
// `capacity` bytes, whichever comes first, decoded as UTF-8 with malformed
// sequences turned into U+FFFD.
QString readCString(const char *data, std::size_t capacity);
