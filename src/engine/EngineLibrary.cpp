/*
 * Owns one dlopen handle. RTLD_NOW resolves every symbol at load, so unresolved dependencies fail
 * in the constructor with dlerror's text. RTLD_LOCAL keeps the engine's symbols out of lookups by
 * libraries loaded later.
 */
#include "engine/EngineLibrary.h"

#include <QStringDecoder>
#include <dlfcn.h>

EngineLibrary::EngineLibrary(const QString& path)
    : _handle(dlopen(path.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL)) {
    if (!_handle)
        throw EngineLibraryError(std::string("Cannot load engine library: ") + dlerror());
}

EngineLibrary::~EngineLibrary() {
    dlclose(_handle);
}

void* EngineLibrary::symbol(const char* name) const {
    return dlsym(_handle, name);
}

QString EngineLibrary::takeText(char* text) const {
    if (!text)
        return {};
    // Stateless: the whole text is checked in this one call, so a cut-off trailing sequence counts
    // as an error.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString copy = decoder.decode(QByteArrayView(text));
    if (auto* freeString = find<void(char*)>("freeString"))
        freeString(text);
    if (decoder.hasError())
        throw EngineLibraryError("Engine returned text that is not UTF-8");
    return copy;
}
