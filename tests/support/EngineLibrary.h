#pragma once

#include <QString>
#include <cstdint>

// The engine's exports, resolved from the built library by dlopen as the client does.
struct EngineLibrary {
    using BuildProxy = intptr_t (*)(const char*, const char*, const char*, const char*, const char*,
                                    const char*, const char*, const char*, const char*, const char*,
                                    const char*, int32_t, int32_t, int32_t);
    BuildProxy buildProxy = nullptr;
    intptr_t (*start)() = nullptr;
    void (*stop)() = nullptr;
    void (*reconn)() = nullptr;
    void (*setDomainRule)(const char*, bool, bool) = nullptr;
    intptr_t (*queryProcessCode)() = nullptr;
    const char* (*getCacheDst)() = nullptr;
    const char* (*doping)(const char*, int32_t) = nullptr;
    void (*freeString)(const char*) = nullptr;
    int32_t (*setConfig)(const char*) = nullptr;
    int32_t (*localPort)(int32_t) = nullptr;

    // Empty on success, else what went wrong.
    QString load(const QString& path);
    // Copies and frees a returned text; null reads as "".
    QString take(const char* text) const;

private:
    void* handle_ = nullptr;
};
