/*
 * Wraps each engine export as a plain function. Every call opens the library at the given path,
 * looks its export up by name, converts text arguments to UTF-8, calls the export and closes the
 * library on return. A library that will not open, or a missing export, throws EngineLibraryError
 * before anything is called. Returned text is copied into a QString and handed back to the engine.
 */
#include "engine/EngineCalls.h"

#include "engine/EngineLibrary.h"

#include <QByteArray>

namespace {

using Text = const char*;
using BuildProxy = std::intptr_t(Text, Text, Text, Text, Text, Text, Text, Text, Text, Text, Text,
                                 std::int32_t, std::int32_t, std::int32_t);
using Action = void();
using Code = std::intptr_t();
using TextResult = char*();
using Doping = char*(Text, std::int32_t);
using DomainRule = void(Text, bool, bool);

} // namespace

// The order must match the eleven text parameters of BuildProxy, because buildProxy passes them by
// index 0 to 10.
std::array<QString, 11> ProxyBuildValues::texts() const {
    return {nodeAddress, nodeId,          userName,       password, logLevel, videoIpPath,
            gameIpPath,  videoDomainPath, gameDomainPath, deviceId, osName};
}

namespace EngineCalls {

std::intptr_t buildProxy(const QString& libraryPath, const ProxyBuildValues& values) {
    const EngineLibrary library(libraryPath);
    auto* build = library.require<BuildProxy>("buildProxy");
    // The native copies live together until the call returns; the engine copies what it keeps.
    std::array<QByteArray, 11> native;
    const auto texts = values.texts();
    for (std::size_t i = 0; i < texts.size(); ++i)
        native[i] = texts[i].toUtf8();
    // The three integers follow the texts in the struct's order: udpPort, flag, mode.
    return build(native[0].constData(), native[1].constData(), native[2].constData(),
                 native[3].constData(), native[4].constData(), native[5].constData(),
                 native[6].constData(), native[7].constData(), native[8].constData(),
                 native[9].constData(), native[10].constData(), values.udpPort, values.flag,
                 values.mode);
}

std::intptr_t start(const QString& libraryPath) {
    const EngineLibrary library(libraryPath);
    // The engine's start code is returned unchanged; callers decide what it means.
    return library.require<Code>("start")();
}

void stop(const QString& libraryPath) {
    const EngineLibrary library(libraryPath);
    library.require<Action>("stop")();
}

void reconn(const QString& libraryPath) {
    const EngineLibrary library(libraryPath);
    library.require<Action>("reconn")();
}

void setDomainRule(const QString& libraryPath, const QString& rule, bool flag) {
    const EngineLibrary library(libraryPath);
    const QByteArray nativeRule = rule.toUtf8();
    // The third argument is always true here.
    library.require<DomainRule>("setDomainRule")(nativeRule.constData(), flag, true);
}

std::intptr_t queryProcessCode(const QString& libraryPath) {
    const EngineLibrary library(libraryPath);
    return library.require<Code>("queryProcessCode")();
}

QString getCacheDst(const QString& libraryPath) {
    const EngineLibrary library(libraryPath);
    // A null return becomes an empty QString; text that is not UTF-8 throws after it has been
    // released.
    return library.takeText(library.require<TextResult>("getCacheDst")());
}

QString doping(const QString& libraryPath, const QString& request) {
    const EngineLibrary library(libraryPath);
    const QByteArray nativeRequest = request.toUtf8();
    // The second argument is always 0.
    return library.takeText(library.require<Doping>("doping")(nativeRequest.constData(), 0));
}

} // namespace EngineCalls
