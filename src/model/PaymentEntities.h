/*
 * Declares membership plans, payment channels, payment orders and purchase records as plain values
 * whose members all start empty. Each record has a defaulted memberwise ==, an entityName equal to
 * its type name and a fields() tuple that names every member through ENTITY_FIELD in declaration
 * order. The two answer records wrap lists of the item records, and a purchase record nests one
 * whole plan.
 */
#pragma once

// Records of membership plans, payment channels, orders and recharge records.

#include "model/Entity.h"

// One membership plan.
struct PayItemEntity {
    std::optional<qint64> payId{};
    std::optional<qint64> vipLevel{};
    std::optional<QString> vipName{};
    // All four prices are text here. PayRecordEntity holds the amounts paid as double.
    std::optional<QString> rmbPrice{};
    std::optional<QString> usdPrice{};
    std::optional<QString> promoteRmbPrice{};
    std::optional<QString> promoteUsdPrice{};
    // validDay is an integer, while validDayDesc and giveDayDesc are free text.
    std::optional<qint64> validDay{};
    std::optional<QString> validDayDesc{};
    std::optional<QString> giveDayDesc{};
    std::optional<qint64> showFlag{};
    std::optional<QString> googleProductId{};
    std::optional<QString> appleProductId{};
    std::optional<qint64> forbidden{};
    std::optional<QString> itemDesc{};

    // Compares every member, so a plan with a member empty differs from one holding an empty
    // string there.
    bool operator==(const PayItemEntity&) const = default;

    static constexpr const char* entityName = "PayItemEntity";
    static constexpr auto fields() {
        using E = PayItemEntity;
        return std::tuple{ENTITY_FIELD(E, payId),           ENTITY_FIELD(E, vipLevel),
                          ENTITY_FIELD(E, vipName),         ENTITY_FIELD(E, rmbPrice),
                          ENTITY_FIELD(E, usdPrice),        ENTITY_FIELD(E, promoteRmbPrice),
                          ENTITY_FIELD(E, promoteUsdPrice), ENTITY_FIELD(E, validDay),
                          ENTITY_FIELD(E, validDayDesc),    ENTITY_FIELD(E, giveDayDesc),
                          ENTITY_FIELD(E, showFlag),        ENTITY_FIELD(E, googleProductId),
                          ENTITY_FIELD(E, appleProductId),  ENTITY_FIELD(E, forbidden),
                          ENTITY_FIELD(E, itemDesc)};
    }
};

// One payment channel.
struct PayTypeEntity {
    std::optional<qint64> merchantId{};
    std::optional<QString> merchantName{};
    std::optional<qint64> payTypeId{};
    std::optional<qint64> currency{};

    bool operator==(const PayTypeEntity&) const = default;

    static constexpr const char* entityName = "PayTypeEntity";
    static constexpr auto fields() {
        using E = PayTypeEntity;
        return std::tuple{ENTITY_FIELD(E, merchantId), ENTITY_FIELD(E, merchantName),
                          ENTITY_FIELD(E, payTypeId), ENTITY_FIELD(E, currency)};
    }
};

// Answer of the plan list call.
struct ResultPayListEntity {
    // Plans and channels arrive as two independent lists, and no member of this record links a
    // plan to a channel.
    std::optional<QList<PayItemEntity>> payItems{};
    std::optional<QList<PayTypeEntity>> payTypes{};

    bool operator==(const ResultPayListEntity&) const = default;

    static constexpr const char* entityName = "ResultPayListEntity";
    static constexpr auto fields() {
        using E = ResultPayListEntity;
        return std::tuple{ENTITY_FIELD(E, payItems), ENTITY_FIELD(E, payTypes)};
    }
};

// The payment order.
struct ReqPayInfoEntity {
    // merchantId and payId share names and integer type with PayTypeEntity::merchantId and
    // PayItemEntity::payId.
    std::optional<qint64> userId{};
    std::optional<qint64> merchantId{};
    std::optional<qint64> payId{};

    bool operator==(const ReqPayInfoEntity&) const = default;

    static constexpr const char* entityName = "ReqPayInfoEntity";
    static constexpr auto fields() {
        using E = ReqPayInfoEntity;
        return std::tuple{ENTITY_FIELD(E, userId), ENTITY_FIELD(E, merchantId),
                          ENTITY_FIELD(E, payId)};
    }
};

// Answer to the payment order; data is what the QR code shows.
struct PayInfoEntity {
    std::optional<qint64> payMode{};
    std::optional<qint64> payType{};
    // Held as an integer, so an order number outside qint64 range cannot be represented here.
    std::optional<qint64> orderNo{};
    std::optional<QString> data{};
    // amount is text, unlike the double amounts of PayRecordEntity.
    std::optional<QString> amount{};
    std::optional<QString> callback{};

    bool operator==(const PayInfoEntity&) const = default;

    static constexpr const char* entityName = "PayInfoEntity";
    static constexpr auto fields() {
        using E = PayInfoEntity;
        return std::tuple{ENTITY_FIELD(E, payMode), ENTITY_FIELD(E, payType),
                          ENTITY_FIELD(E, orderNo), ENTITY_FIELD(E, data),
                          ENTITY_FIELD(E, amount),  ENTITY_FIELD(E, callback)};
    }
};

// One purchase; unlike PayInfoEntity its orderNo is text.
struct PayRecordEntity {
    // Nests a whole plan, which the defaulted == also compares member by member.
    std::optional<PayItemEntity> payItem{};
    std::optional<QString> orderNo{};
    std::optional<QString> addTime{};
    std::optional<qint64> payType{};
    // Both amounts are double, and the defaulted == compares them exactly, so values that differ
    // only by rounding are unequal.
    std::optional<double> rmbPay{};
    std::optional<double> usdPay{};
    std::optional<qint64> giveDay{};

    bool operator==(const PayRecordEntity&) const = default;

    static constexpr const char* entityName = "PayRecordEntity";
    static constexpr auto fields() {
        using E = PayRecordEntity;
        return std::tuple{ENTITY_FIELD(E, payItem), ENTITY_FIELD(E, orderNo),
                          ENTITY_FIELD(E, addTime), ENTITY_FIELD(E, payType),
                          ENTITY_FIELD(E, rmbPay),  ENTITY_FIELD(E, usdPay),
                          ENTITY_FIELD(E, giveDay)};
    }
};

// Answer of the recharge-record call.
struct ResultPayRecordsEntity {
    // An absent list and an empty list are different values and compare unequal.
    std::optional<QList<PayRecordEntity>> records{};

    bool operator==(const ResultPayRecordsEntity&) const = default;

    static constexpr const char* entityName = "ResultPayRecordsEntity";
    static constexpr auto fields() {
        using E = ResultPayRecordsEntity;
        return std::tuple{ENTITY_FIELD(E, records)};
    }
};
