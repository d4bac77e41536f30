/*
 * Looks up malloc and free in a named C runtime and wraps each block in a move-only buffer that
 * frees itself. Every buffer carries its own copy of the free pointer, so it may outlive the heap
 * object that made it.
 */
#include "nativeheap.h"

#include <cstring>
#include <new>
#include <utility>

NativeHeap NativeHeap::bind(const CRuntimeLocation &location, QString *errorText)
{
    // The C runtime is loaded already; this only takes a reference to it.
    const NativeLibrary runtime = NativeLibrary::open(location.library, errorText);
    NativeHeap heap;
    if (!runtime.isOpen())
        return heap;
    auto *mallocFn = reinterpret_cast<MallocFn>(runtime.symbol(location.mallocName.constData(), errorText));
    auto *freeFn = reinterpret_cast<FreeFn>(runtime.symbol(location.freeName.constData(), errorText));
    // Both or neither: a half-bound heap could hand out blocks that it cannot free.
    if (mallocFn && freeFn)
    {
        heap.m_malloc = mallocFn;
        heap.m_free = freeFn;
    }
    return heap;
}

bool NativeHeap::isValid() const
{
    return m_malloc && m_free;
}

NativeBuffer NativeHeap::allocate(const std::size_t bytes) const
{
    if (!isValid())
        throw std::bad_alloc();
    // A zero-byte request still yields a distinct block the engine may write
    // a terminator into.
    const std::size_t size = (bytes > 0) ? bytes : 1;
    void *data = m_malloc(size);
    if (!data)
        throw std::bad_alloc();
    std::memset(data, 0, size);
    return NativeBuffer(data, size, m_free);
}

NativeBuffer NativeHeap::allocUtf8(const QString &text) const
{
    const QByteArray utf8 = text.toUtf8();
    // The extra byte stays 0 from allocate() and ends the text: "é" is two UTF-8 bytes and takes a
    // block of three.
    NativeBuffer buffer = allocate(static_cast<std::size_t>(utf8.size()) + 1);
    std::memcpy(buffer.data(), utf8.constData(), static_cast<std::size_t>(utf8.size()));
    return buffer;
}

NativeBuffer::NativeBuffer(void *data, const std::size_t size, const NativeHeap::FreeFn freeFn)
    : m_data {data}
    , m_size {size}
    , m_free {freeFn}
{
}

NativeBuffer::NativeBuffer(NativeBuffer &&other) noexcept
    : m_data {std::exchange(other.m_data, nullptr)}
    , m_size {std::exchange(other.m_size, 0)}
    , m_free {std::exchange(other.m_free, nullptr)}
{
}

NativeBuffer &NativeBuffer::operator=(NativeBuffer &&other) noexcept
{
    if (this != &other)
    {
        // The block held so far goes back through its own free function before that pointer is
        // overwritten.
        release();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_free = std::exchange(other.m_free, nullptr);
    }
    return *this;
}

NativeBuffer::~NativeBuffer()
{
    release();
}

void NativeBuffer::release()
{
    if (m_data && m_free)
        m_free(m_data);
    // Cleared so that a second release does nothing.
    m_data = nullptr;
    m_size = 0;
}

QString readCString(const char *data, const std::size_t capacity)
{
    if (!data)
        return {};
    const void *terminator = std::memchr(data, 0, capacity);
    // With capacity 256, the bytes "abc" and a 0 give length 3; without any 0 byte the length is
    // 256, and nothing past the capacity is read.
    const std::size_t length = terminator ? static_cast<std::size_t>(static_cast<const char *>(terminator) - data) : capacity;
    return QString::fromUtf8(data, static_cast<qsizetype>(length));
}
