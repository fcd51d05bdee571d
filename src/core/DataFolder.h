#pragma once

#include <QString>

// The hidden per-user folder that holds the engine library, rule files and logs.
class DataFolder {
public:
    static QString path();
    static QString libsPath();
    static QString logPath();
    // Creates `folder` with its missing parents; the data folder is hidden when
    // this call created it. Gives whether `folder` exists afterwards.
    static bool ensure(const QString& folder);
};
