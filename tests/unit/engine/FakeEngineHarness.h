#pragma once

#include "core/SpUtil.h"
#include "engine/AppExitCoordinator.h"
#include "engine/OpenConnectManager.h"

#include <QStringList>
#include <QTemporaryDir>
#include <cstdint>
#include <memory>

// A manager with its own store, exit coordinator and data folder, whose library asset is one of
// the scripted fake engines. install() runs loadLib and opens the installed copy to script it.
class FakeEngineHarness {
public:
    explicit FakeEngineHarness(const QString& fakeLibrary);
    ~FakeEngineHarness();

    void install();

    // Scripting of the installed copy; only after install().
    void script(std::intptr_t buildResult, std::intptr_t startResult, std::intptr_t processCode);
    void scriptTexts(const char* cacheDst, const char* dopingReply);
    QStringList calls() const;
    QStringList lastBuild() const;
    QString lastDopingRequest() const;
    int freed() const;

    QTemporaryDir dir;
    SpUtil store;
    AppExitCoordinator exitCoordinator;
    OpenConnectManager manager;

private:
    template <class Fn> Fn* fake(const char* name) const;
    QStringList lines(const char* exportName) const;

    void* _fake = nullptr;
};

// A node that passes validation.
NodeInfoEntity validNode();
