#pragma once

#include <QString>

// A throwaway CA and a node certificate for 127.0.0.1 and localhost, made with the openssl tool.
struct TestPki {
    QString caFile, certFile, keyFile;
    // Empty on success, else the failing step's output.
    QString create(const QString& dir);
};
