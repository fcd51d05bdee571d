#pragma once

#include <QStringList>

// The process-wide base-URL lists, built from the build settings on first use and replaceable
// at run time (the request client merges them once; the splash screen replaces the list).
class NetWorkConfig {
public:
    static QStringList baseUrlList();
    static void setBaseUrlList(QStringList urls);
    static QStringList baseUrlList1();

private:
    NetWorkConfig(QStringList https, QStringList plain);
    static NetWorkConfig& lists();

    QStringList https;
    QStringList plain;
};
