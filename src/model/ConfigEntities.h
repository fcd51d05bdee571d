/*
 * These are the request and answer records of the start-up configuration and version calls, read
 * and written only through their field tables. VersionInfoEntity nests four ProxyVerEntity sets,
 * and the converter reads each one as its own registered record, so a broken set affects only its
 * own field.
 */
#pragma once

// Records of the start-up configuration and the version check.

#include "model/Entity.h"

// Sent by the start-up configuration call and the version check.
struct ReqVersionEntity {
    std::optional<qint64> canalId{};
    std::optional<qint64> ostype{};

    bool operator==(const ReqVersionEntity&) const = default;

    static constexpr const char* entityName = "ReqVersionEntity";
    static constexpr auto fields() {
        using E = ReqVersionEntity;
        return std::tuple{ENTITY_FIELD(E, canalId), ENTITY_FIELD(E, ostype)};
    }
};

// The start-up configuration.
struct BaseInfoEntity {
    std::optional<QString> banner{};
    std::optional<QString> customUrl{};
    std::optional<QString> playUrl{};
    std::optional<QString> helpUrl{};
    std::optional<QString> officialUrl{};
    std::optional<qint64> regType{};
    std::optional<QString> regGiveTime{};
    std::optional<qint64> enableGuestNode{};
    std::optional<QString> payUrl{};
    std::optional<qint64> enableMobileCode{};
    std::optional<qint64> enableEMailCode{};
    std::optional<QString> pingGame{};
    std::optional<QString> pingVideo{};
    std::optional<QString> uploadLogUrl{};
    // QStringList is a QList<QString>, so it takes the list route in readField. A value that is
    // not an array, or a null element, throws JsonReadError for the whole BaseInfoEntity. A number
    // element is kept as its text.
    std::optional<QStringList> apiUrls{};
    std::optional<qint64> delayMill{};
    std::optional<QString> domainWhitelist{};

    bool operator==(const BaseInfoEntity&) const = default;

    static constexpr const char* entityName = "BaseInfoEntity";
    static constexpr auto fields() {
        using E = BaseInfoEntity;
        return std::tuple{ENTITY_FIELD(E, banner),          ENTITY_FIELD(E, customUrl),
                          ENTITY_FIELD(E, playUrl),         ENTITY_FIELD(E, helpUrl),
                          ENTITY_FIELD(E, officialUrl),     ENTITY_FIELD(E, regType),
                          ENTITY_FIELD(E, regGiveTime),     ENTITY_FIELD(E, enableGuestNode),
                          ENTITY_FIELD(E, payUrl),          ENTITY_FIELD(E, enableMobileCode),
                          ENTITY_FIELD(E, enableEMailCode), ENTITY_FIELD(E, pingGame),
                          ENTITY_FIELD(E, pingVideo),       ENTITY_FIELD(E, uploadLogUrl),
                          ENTITY_FIELD(E, apiUrls),         ENTITY_FIELD(E, delayMill),
                          ENTITY_FIELD(E, domainWhitelist)};
    }
};

// One set of rule files: versions and download addresses.
struct ProxyVerEntity {
    // Version fields are text, so a version sent as the JSON number 1.50 is read as its compact
    // form "1.5", not as the sent spelling.
    std::optional<QString> ipResVer{};
    std::optional<QString> ipResUrl{};
    std::optional<QString> domainResVer{};
    std::optional<QString> domainResUrl{};

    bool operator==(const ProxyVerEntity&) const = default;

    static constexpr const char* entityName = "ProxyVerEntity";
    static constexpr auto fields() {
        using E = ProxyVerEntity;
        return std::tuple{ENTITY_FIELD(E, ipResVer), ENTITY_FIELD(E, ipResUrl),
                          ENTITY_FIELD(E, domainResVer), ENTITY_FIELD(E, domainResUrl)};
    }
};

// Answer of the version check.
struct VersionInfoEntity {
    std::optional<QString> appVer{};
    std::optional<qint64> isForce{};
    std::optional<QString> updateUrl{};
    std::optional<QString> updateDesc{};
    // A version set that is not a JSON object leaves only that field unset; convert logs the
    // failure and the other sets are still read.
    std::optional<ProxyVerEntity> videoVer{};
    std::optional<ProxyVerEntity> gameVer{};
    std::optional<ProxyVerEntity> directVer{};
    std::optional<ProxyVerEntity> proxyVer{};

    bool operator==(const VersionInfoEntity&) const = default;

    static constexpr const char* entityName = "VersionInfoEntity";
    static constexpr auto fields() {
        using E = VersionInfoEntity;
        return std::tuple{ENTITY_FIELD(E, appVer),    ENTITY_FIELD(E, isForce),
                          ENTITY_FIELD(E, updateUrl), ENTITY_FIELD(E, updateDesc),
                          ENTITY_FIELD(E, videoVer),  ENTITY_FIELD(E, gameVer),
                          ENTITY_FIELD(E, directVer), ENTITY_FIELD(E, proxyVer)};
    }
};
