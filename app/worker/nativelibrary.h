#pragma once

#include <QString>

// A shared library opened by path, with exports looked up by name. The UI
// module never closes what it opened (the engine's state lives as long as the
// process), so closing is explicit and only used to retry a failed binding.
class NativeLibrary
{
public:
    NativeLibrary() = default;
    NativeLibrary(const NativeLibrary &) = delete;
    NativeLibrary &operator=(const NativeLibrary &) = delete;
    NativeLibrary(NativeLibrary &&other) noexcept;
    NativeLibrary &operator=(NativeLibrary &&other) noexcept;
    ~NativeLibrary() = default; // deliberately leaves the library open

    // Loads the library (path, or a plain name for the loader's search path).
    static NativeLibrary open(const QString &path, QString *errorText);
    // Only takes a reference to a library that is loaded already; loads
    // nothing (so no library initialiser runs on the caller's thread).
    static NativeLibrary openIfLoaded(const QString &path);

    bool isOpen() const;
    void *symbol(const char *name, QString *errorText) const;
    void close();

private:
    explicit NativeLibrary(void *handle);

    void *m_handle = nullptr;
};
