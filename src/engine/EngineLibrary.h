#pragma once

#include <QString>
#include <stdexcept>

// The engine could not be opened, lacks an export, or handed back unreadable text.
struct EngineLibraryError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The engine library opened by path for the span of one call. Each worker opens its own
// handle, so a handle never crosses threads; it is closed when this object goes away.
class EngineLibrary {
public:
    explicit EngineLibrary(const QString& path);
    ~EngineLibrary();
    EngineLibrary(const EngineLibrary&) = delete;
    EngineLibrary& operator=(const EngineLibrary&) = delete;

    // The export `name` as a function of type Fn; throws when the library lacks it.
    template <class Fn> Fn* require(const char* name) const {
        if (auto* function = find<Fn>(name))
            return function;
        throw EngineLibraryError(std::string("Engine library has no export ") + name);
    }

    // The export `name`, or nullptr when the library lacks it.
    template <class Fn> Fn* find(const char* name) const {
        return reinterpret_cast<Fn*>(symbol(name));
    }

    // Copies a text the engine returned and gives it back to the engine's `freeString` when the
    // library has one; without it the text stays with the engine. Null reads as "". Text that is
    // not UTF-8 fails after it has been released.
    QString takeText(char* text) const;

private:
    void* symbol(const char* name) const;

    void* _handle = nullptr;
};
