/*
 * Holds two process-wide base-URL lists, built from BuildConfig on first use: the HTTPS list and a
 * one-entry plain-HTTP list.
 */
#include "api/NetWorkConfig.h"

#include "api/BuildConfig.h"

NetWorkConfig::NetWorkConfig(QStringList https, QStringList plain)
    : https(std::move(https)), plain(std::move(plain)) {}

NetWorkConfig& NetWorkConfig::lists() {
    // Captured once, so overrides must be loaded before the first call or their URLs are never
    // seen.
    static NetWorkConfig instance(BuildConfig::instance().baseUrlList,
                                  {BuildConfig::instance().plainBaseUrl});
    return instance;
}

QStringList NetWorkConfig::baseUrlList() {
    return lists().https;
}

void NetWorkConfig::setBaseUrlList(QStringList urls) {
    lists().https = std::move(urls);
}

QStringList NetWorkConfig::baseUrlList1() {
    return lists().plain;
}
