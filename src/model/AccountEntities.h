/*
 * Each struct below is a plain set of optional fields plus a field table, and the generic fromJson
 * and toJson walk that table to read and write it. Reading leaves a field unset when its key is
 * missing, null or cannot be converted. Writing emits every key, with unset fields as null. Nested
 * records and list elements go through JsonConvert, which accepts only types named in
 * RegisteredEntities, so a new record used inside another must be added there too.
 */
#pragma once

// Records of sign-in, registration, passwords and bound devices.

#include "model/Entity.h"

// Sent by guest and account login.
struct ReqLoginEntity {
    // A QString field takes a JSON string as it is and any other non-null value as its compact
    // JSON text, so the number 12 arrives as "12".
    std::optional<QString> userName{};
    std::optional<QString> passwd{};
    // Integer fields also accept text: "42" and "0x2A" both give 42, "3.9" gives 3 through the
    // floating fallback, and "abc" leaves the field unset without failing the rest of the record.
    std::optional<qint64> canalId{};
    std::optional<QString> macId{};
    std::optional<qint64> ostype{};
    std::optional<QString> devName{};
    std::optional<QString> appVer{};
    std::optional<qint64> regType{};
    std::optional<QString> sysVer{};
    std::optional<QString> sysLan{};
    std::optional<qint64> removeId{};
    std::optional<QString> agentCode{};
    std::optional<QString> screenWidth{};
    std::optional<QString> screenHeight{};
    std::optional<QString> devicePixelRatio{};

    // The defaulted equality compares every field, and an unset optional never equals a set one.
    bool operator==(const ReqLoginEntity&) const = default;

    // This name appears in the converter's type names and in the JsonReadError text when the value
    // handed to fromJson is not an object.
    static constexpr const char* entityName = "ReqLoginEntity";
    // A member left out of this tuple is neither read nor written, and each key is the member's
    // own spelling, so renaming a member changes its wire key.
    static constexpr auto fields() {
        using E = ReqLoginEntity;
        return std::tuple{ENTITY_FIELD(E, userName),        ENTITY_FIELD(E, passwd),
                          ENTITY_FIELD(E, canalId),         ENTITY_FIELD(E, macId),
                          ENTITY_FIELD(E, ostype),          ENTITY_FIELD(E, devName),
                          ENTITY_FIELD(E, appVer),          ENTITY_FIELD(E, regType),
                          ENTITY_FIELD(E, sysVer),          ENTITY_FIELD(E, sysLan),
                          ENTITY_FIELD(E, removeId),        ENTITY_FIELD(E, agentCode),
                          ENTITY_FIELD(E, screenWidth),     ENTITY_FIELD(E, screenHeight),
                          ENTITY_FIELD(E, devicePixelRatio)};
    }
};

// Sent by registration.
struct ReqRegisterEntity {
    std::optional<QString> userName{};
    std::optional<QString> passwd{};
    std::optional<qint64> canalId{};
    std::optional<QString> macId{};
    std::optional<qint64> ostype{};
    std::optional<QString> devName{};
    std::optional<QString> appVer{};
    std::optional<qint64> parentId{};
    std::optional<QString> vcode{};
    std::optional<qint64> regType{};
    std::optional<QString> sysVer{};
    std::optional<QString> sysLan{};
    std::optional<QString> agentCode{};
    std::optional<QString> spreadVid{};
    std::optional<QString> referralCode{};

    bool operator==(const ReqRegisterEntity&) const = default;

    static constexpr const char* entityName = "ReqRegisterEntity";
    static constexpr auto fields() {
        using E = ReqRegisterEntity;
        return std::tuple{
            ENTITY_FIELD(E, userName),  ENTITY_FIELD(E, passwd),    ENTITY_FIELD(E, canalId),
            ENTITY_FIELD(E, macId),     ENTITY_FIELD(E, ostype),    ENTITY_FIELD(E, devName),
            ENTITY_FIELD(E, appVer),    ENTITY_FIELD(E, parentId),  ENTITY_FIELD(E, vcode),
            ENTITY_FIELD(E, regType),   ENTITY_FIELD(E, sysVer),    ENTITY_FIELD(E, sysLan),
            ENTITY_FIELD(E, agentCode), ENTITY_FIELD(E, spreadVid), ENTITY_FIELD(E, referralCode)};
    }
};

// Asks the backend to send a verification code.
struct ReqAuthCodeEntity {
    std::optional<qint64> canalId{};
    std::optional<QString> userName{};
    std::optional<qint64> userType{};
    std::optional<qint64> usedfor{};

    bool operator==(const ReqAuthCodeEntity&) const = default;

    static constexpr const char* entityName = "ReqAuthCodeEntity";
    // toJson writes all four keys even when some are unset, with null as their value.
    static constexpr auto fields() {
        using E = ReqAuthCodeEntity;
        return std::tuple{ENTITY_FIELD(E, canalId), ENTITY_FIELD(E, userName),
                          ENTITY_FIELD(E, userType), ENTITY_FIELD(E, usedfor)};
    }
};

// Answer to the code request; its content is not used.
struct VerifyCodeEntity {
    // Any non-null JSON value is accepted here: an object such as {"a":1} is kept as its compact
    // text.
    std::optional<QString> verifyCode{};

    bool operator==(const VerifyCodeEntity&) const = default;

    static constexpr const char* entityName = "VerifyCodeEntity";
    static constexpr auto fields() {
        using E = VerifyCodeEntity;
        return std::tuple{ENTITY_FIELD(E, verifyCode)};
    }
};

// Written with its four keys in table order; regType is the only field written as a JSON number.
struct ReqResetPasswdEntity {
    std::optional<QString> recvName{};
    std::optional<QString> newPasswd{};
    std::optional<QString> vcode{};
    std::optional<qint64> regType{};

    bool operator==(const ReqResetPasswdEntity&) const = default;

    static constexpr const char* entityName = "ReqResetPasswdEntity";
    static constexpr auto fields() {
        using E = ReqResetPasswdEntity;
        return std::tuple{ENTITY_FIELD(E, recvName), ENTITY_FIELD(E, newPasswd),
                          ENTITY_FIELD(E, vcode), ENTITY_FIELD(E, regType)};
    }
};

// Answer to a password reset; its content is not used.
struct ResetPwdEntity {
    std::optional<QString> recvName{};

    bool operator==(const ResetPwdEntity&) const = default;

    static constexpr const char* entityName = "ResetPwdEntity";
    static constexpr auto fields() {
        using E = ResetPwdEntity;
        return std::tuple{ENTITY_FIELD(E, recvName)};
    }
};

// With newPasswd unset, toJson still writes the key, as {"newPasswd":null}.
struct ReqModifyPwdEntity {
    std::optional<QString> newPasswd{};

    bool operator==(const ReqModifyPwdEntity&) const = default;

    static constexpr const char* entityName = "ReqModifyPwdEntity";
    static constexpr auto fields() {
        using E = ReqModifyPwdEntity;
        return std::tuple{ENTITY_FIELD(E, newPasswd)};
    }
};

// The signed-in account; also kept in the settings store.
struct UserInfoEntity {
    std::optional<qint64> userId{};
    std::optional<QString> userName{};
    std::optional<qint64> canalId{};
    std::optional<qint64> vipLevel{};
    std::optional<qint64> vipExpire{};
    std::optional<qint64> vipSecond{};
    std::optional<QString> clientIp{};
    std::optional<qint64> maxDev{};
    std::optional<qint64> parentId{};
    // These flags are integers, not bools, so a JSON true does not convert: textOf gives "true",
    // parseInt rejects it, and the field stays unset.
    std::optional<qint64> isGuest{};
    std::optional<qint64> disableNode{};
    std::optional<QString> mobile{};
    std::optional<QString> email{};
    std::optional<qint64> isRealName{};

    bool operator==(const UserInfoEntity&) const = default;

    static constexpr const char* entityName = "UserInfoEntity";
    static constexpr auto fields() {
        using E = UserInfoEntity;
        return std::tuple{
            ENTITY_FIELD(E, userId),   ENTITY_FIELD(E, userName),    ENTITY_FIELD(E, canalId),
            ENTITY_FIELD(E, vipLevel), ENTITY_FIELD(E, vipExpire),   ENTITY_FIELD(E, vipSecond),
            ENTITY_FIELD(E, clientIp), ENTITY_FIELD(E, maxDev),      ENTITY_FIELD(E, parentId),
            ENTITY_FIELD(E, isGuest),  ENTITY_FIELD(E, disableNode), ENTITY_FIELD(E, mobile),
            ENTITY_FIELD(E, email),    ENTITY_FIELD(E, isRealName)};
    }
};

// Answer to guest login, account login and registration.
struct ResultUserInfoEntity {
    std::optional<QString> token{};
    // If userInfo is not a JSON object, this field alone stays unset: the nested fromJson throws
    // JsonReadError, and convert catches and logs it while the token is still read.
    std::optional<UserInfoEntity> userInfo{};

    bool operator==(const ResultUserInfoEntity&) const = default;

    static constexpr const char* entityName = "ResultUserInfoEntity";
    static constexpr auto fields() {
        using E = ResultUserInfoEntity;
        return std::tuple{ENTITY_FIELD(E, token), ENTITY_FIELD(E, userInfo)};
    }
};

// Answer of the pre-connection check.
struct CheckUserEntity {
    std::optional<QString> ip{};
    std::optional<QString> location{};
    std::optional<qint64> disableNode{};
    std::optional<qint64> vipSecond{};

    bool operator==(const CheckUserEntity&) const = default;

    static constexpr const char* entityName = "CheckUserEntity";
    static constexpr auto fields() {
        using E = CheckUserEntity;
        return std::tuple{ENTITY_FIELD(E, ip), ENTITY_FIELD(E, location),
                          ENTITY_FIELD(E, disableNode), ENTITY_FIELD(E, vipSecond)};
    }
};

// Its single field is written as {"userName": ...}, or with null when unset.
struct ReqDeviceListEntity {
    std::optional<QString> userName{};

    bool operator==(const ReqDeviceListEntity&) const = default;

    static constexpr const char* entityName = "ReqDeviceListEntity";
    static constexpr auto fields() {
        using E = ReqDeviceListEntity;
        return std::tuple{ENTITY_FIELD(E, userName)};
    }
};

// One device bound to the account.
struct DeviceInfoEntity {
    std::optional<qint64> devId{};
    std::optional<QString> devName{};
    std::optional<qint64> ostype{};
    std::optional<QString> macId{};
    std::optional<QString> appVer{};
    std::optional<qint64> isonline{};

    bool operator==(const DeviceInfoEntity&) const = default;

    static constexpr const char* entityName = "DeviceInfoEntity";
    static constexpr auto fields() {
        using E = DeviceInfoEntity;
        return std::tuple{ENTITY_FIELD(E, devId),  ENTITY_FIELD(E, devName),
                          ENTITY_FIELD(E, ostype), ENTITY_FIELD(E, macId),
                          ENTITY_FIELD(E, appVer), ENTITY_FIELD(E, isonline)};
    }
};

// Unlike the other fields, this list is read through _asT, so a devices value that is not an
// array, or an element that is null or not an object, throws JsonReadError out of fromJson for the
// whole answer. Only a missing or null devices key leaves it unset.
struct ResultDevicesEntity {
    std::optional<QList<DeviceInfoEntity>> devices{};

    bool operator==(const ResultDevicesEntity&) const = default;

    static constexpr const char* entityName = "ResultDevicesEntity";
    static constexpr auto fields() {
        using E = ResultDevicesEntity;
        return std::tuple{ENTITY_FIELD(E, devices)};
    }
};

// Sent to unbind a device; also the answer of that call.
struct ReqRemoveDeviceEntity {
    // A devId above the qint64 maximum stays unset: for 9223372036854775808 the integer parse
    // exceeds the limit, the floating fallback reaches 2^63, truncateToInt throws, and convert
    // swallows the error.
    std::optional<qint64> devId{};

    bool operator==(const ReqRemoveDeviceEntity&) const = default;

    static constexpr const char* entityName = "ReqRemoveDeviceEntity";
    static constexpr auto fields() {
        using E = ReqRemoveDeviceEntity;
        return std::tuple{ENTITY_FIELD(E, devId)};
    }
};
