/*
 * Opens the engine shared library with dlopen and fills each function-pointer member from the
 * export of the same name. It also turns C strings returned by the library into QString, handing
 * each buffer back to the library's freeString.
 */
#include "EngineLibrary.h"

#include <dlfcn.h>

namespace {
// Casts the dlsym result to the member's own pointer type. An absent symbol leaves the member null
// and yields false.
template <typename F> bool resolve(void* handle, const char* name, F& out) {
    out = reinterpret_cast<F>(dlsym(handle, name));
    return out != nullptr;
}
} // namespace

QString EngineLibrary::load(const QString& path) {
    handle_ = dlopen(path.toUtf8().constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_)
        return QString::fromUtf8(dlerror());
    // The && chain stops at the first absent symbol, so later members stay null. setConfig and
    // localPort bind to exports whose names differ from the member names.
    const bool all =
        resolve(handle_, "buildProxy", buildProxy) && resolve(handle_, "start", start) &&
        resolve(handle_, "stop", stop) && resolve(handle_, "reconn", reconn) &&
        resolve(handle_, "setDomainRule", setDomainRule) &&
        resolve(handle_, "queryProcessCode", queryProcessCode) &&
        resolve(handle_, "getCacheDst", getCacheDst) && resolve(handle_, "doping", doping) &&
        resolve(handle_, "freeString", freeString) &&
        resolve(handle_, "xproxySetConfig", setConfig) &&
        resolve(handle_, "xproxyLocalPort", localPort);
    return all ? QString() : QStringLiteral("missing export");
}

QString EngineLibrary::take(const char* text) const {
    if (!text)
        return {};
    const auto copy = QString::fromUtf8(text);
    // Copy first, then free: the QString must own its bytes before the library releases the
    // buffer.
    freeString(text);
    return copy;
}
