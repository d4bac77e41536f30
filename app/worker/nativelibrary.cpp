/*
 * Wraps dlopen, dlsym and dlclose in a move-only handle that closes only on an explicit close().
 */
#include "nativelibrary.h"

#include <utility>

#include <dlfcn.h>

#include <QFile>

namespace
{
    // dlerror() clears the message it returns, so this must be called once, right after the
    // failing call.
    QString lastLoaderError()
    {
        const char *text = ::dlerror();
        return text ? QString::fromLocal8Bit(text) : QStringLiteral("unknown loader error");
    }
}

NativeLibrary::NativeLibrary(void *handle)
    : m_handle {handle}
{
}

NativeLibrary::NativeLibrary(NativeLibrary &&other) noexcept
    : m_handle {std::exchange(other.m_handle, nullptr)}
{
}

NativeLibrary &NativeLibrary::operator=(NativeLibrary &&other) noexcept
{
    // The handle held before is dropped without dlclose, so its library stays loaded.
    if (this != &other)
        m_handle = std::exchange(other.m_handle, nullptr);
    return *this;
}

NativeLibrary NativeLibrary::open(const QString &path, QString *errorText)
{
    ::dlerror();
    void *handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle && errorText)
        *errorText = lastLoaderError();
    return NativeLibrary(handle);
}

NativeLibrary NativeLibrary::openIfLoaded(const QString &path)
{
    // RTLD_NOLOAD gives null for a library that is not loaded. A hit still adds a reference, which
    // close() gives back.
    return NativeLibrary(::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD));
}

bool NativeLibrary::isOpen() const
{
    return m_handle != nullptr;
}

void *NativeLibrary::symbol(const char *name, QString *errorText) const
{
    if (!m_handle)
    {
        if (errorText)
            *errorText = QStringLiteral("library not open");
        return nullptr;
    }
    ::dlerror();
    void *address = ::dlsym(m_handle, name);
    if (!address && errorText)
        *errorText = lastLoaderError();
    return address;
}

void NativeLibrary::close()
{
    // The handle is emptied as it is closed, so a second close() does nothing.
    if (m_handle)
        ::dlclose(std::exchange(m_handle, nullptr));
}
