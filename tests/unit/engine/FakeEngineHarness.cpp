/*
 * Implements FakeEngineHarness. The constructor builds the store and the manager's data folder
 * inside the temporary dir. install() loads the library through the manager and then opens the
 * installed file with dlopen. The scripting and reading helpers look up fake* exports by name in
 * that handle and call them. validNode and failureText are helpers shared by the engine tests.
 */
#include "FakeEngineHarness.h"

#include <QCoroTask>
#include <QTest>
#include <dlfcn.h>
#include <stdexcept>

// Members are built in declaration order, dir first, so its path exists before store and manager
// use it.
FakeEngineHarness::FakeEngineHarness(const QString& fakeLibrary)
    : store(dir.filePath(QStringLiteral("settings.json"))),
      manager(store, exitCoordinator, dir.filePath(QStringLiteral("data")), fakeLibrary) {}

FakeEngineHarness::~FakeEngineHarness() {
    // Without install there is no handle to release or close.
    if (!_fake)
        return;
    // Releasing first lets any worker still blocked in a held call finish before the handle
    // closes.
    release();
    dlclose(_fake);
}

void FakeEngineHarness::install() {
    if (const auto failure = failureOf(manager.loadLib()))
        std::rethrow_exception(failure);
    // Holding the copy open keeps its scripted state alive between the manager's calls.
    _fake = dlopen(manager.libPath().toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    if (!_fake)
        throw std::runtime_error(dlerror());
}

// Callers call the result unchecked, so every name passed must be exported by the library.
template <class Fn> Fn* FakeEngineHarness::fake(const char* name) const {
    return reinterpret_cast<Fn*>(dlsym(_fake, name));
}

void FakeEngineHarness::script(std::intptr_t buildResult, std::intptr_t startResult,
                               std::intptr_t processCode) {
    fake<void(std::intptr_t, std::intptr_t, std::intptr_t)>("fakeScript")(buildResult, startResult,
                                                                          processCode);
}

void FakeEngineHarness::scriptTexts(const char* cacheDst, const char* dopingReply) {
    fake<void(const char*, const char*)>("fakeScriptTexts")(cacheDst, dopingReply);
}

void FakeEngineHarness::hold() {
    fake<void(bool)>("fakeHold")(true);
}

void FakeEngineHarness::release() {
    fake<void(bool)>("fakeHold")(false);
}

QStringList FakeEngineHarness::lines(const char* exportName) const {
    // SkipEmptyParts drops the empty part after the final newline.
    return QString::fromUtf8(fake<const char*()>(exportName)()).split(u'\n', Qt::SkipEmptyParts);
}

QStringList FakeEngineHarness::calls() const {
    return lines("fakeCalls");
}

QStringList FakeEngineHarness::lastBuild() const {
    // Kept empty entries matter here: an empty argument is still an argument.
    QStringList arguments = QString::fromUtf8(fake<const char*()>("fakeLastBuild")()).split(u'\n');
    // Fourteen lines split into fifteen parts, the last one empty. With no build yet, the single
    // empty part goes, giving an empty list.
    arguments.removeLast();
    return arguments;
}

QString FakeEngineHarness::lastDopingRequest() const {
    return QString::fromUtf8(fake<const char*()>("fakeLastDopingRequest")());
}

int FakeEngineHarness::freed() const {
    return fake<int()>("fakeFreed")();
}

NodeInfoEntity validNode() {
    NodeInfoEntity node;
    node.nodeId = 42;
    node.nodeIP = QStringLiteral("10.0.0.7");
    node.nodePort = 443;
    return node;
}

QString failureText(const std::exception_ptr& failure) {
    try {
        // A null failure rethrows nothing and falls through to an empty string.
        if (failure)
            std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}
