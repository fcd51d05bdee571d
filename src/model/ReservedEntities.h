/*
 * Declares request and answer records as plain values whose members all start empty. Each record
 * has a defaulted memberwise ==, an entityName equal to its type name and a fields() tuple that
 * names every member through ENTITY_FIELD in declaration order. Several records nest others:
 * DnsInfoEntity holds one DnsInfoQuestion and a list of DnsInfoAnswer, two answers list
 * GiveRecordEntity, and ResultMessageEntity holds two lists of MessageEntity. The final line gives
 * ReslutRemoveDeviceEntity its own hasWriter value.
 */
#pragma once

// Shapes the backend defines that no operation of this client exchanges yet; kept so
// the converter can read them by name.

#include "model/Entity.h"

// Nested in DnsInfoEntity as its single Question.
struct DnsInfoQuestion {
    std::optional<QString> name{};
    std::optional<qint64> type{};

    bool operator==(const DnsInfoQuestion&) const = default;

    static constexpr const char* entityName = "DnsInfoQuestion";
    static constexpr auto fields() {
        using E = DnsInfoQuestion;
        return std::tuple{ENTITY_FIELD(E, name), ENTITY_FIELD(E, type)};
    }
};

// Listed in DnsInfoEntity::Answer. TTL and type are integers, and data is text.
struct DnsInfoAnswer {
    std::optional<QString> name{};
    std::optional<qint64> TTL{};
    std::optional<qint64> type{};
    std::optional<QString> data{};

    bool operator==(const DnsInfoAnswer&) const = default;

    static constexpr const char* entityName = "DnsInfoAnswer";
    static constexpr auto fields() {
        using E = DnsInfoAnswer;
        return std::tuple{ENTITY_FIELD(E, name), ENTITY_FIELD(E, TTL), ENTITY_FIELD(E, type),
                          ENTITY_FIELD(E, data)};
    }
};

// Members keep their capitalised names as they stand. The five bool members start empty, so an
// absent one is distinct from one holding false.
struct DnsInfoEntity {
    std::optional<qint64> Status{};
    std::optional<bool> TC{};
    std::optional<bool> RD{};
    std::optional<bool> RA{};
    std::optional<bool> AD{};
    std::optional<bool> CD{};
    std::optional<DnsInfoQuestion> Question{};
    std::optional<QList<DnsInfoAnswer>> Answer{};

    // Compares the nested question and every answer through their own defaulted ==.
    bool operator==(const DnsInfoEntity&) const = default;

    static constexpr const char* entityName = "DnsInfoEntity";
    static constexpr auto fields() {
        using E = DnsInfoEntity;
        return std::tuple{ENTITY_FIELD(E, Status),   ENTITY_FIELD(E, TC),    ENTITY_FIELD(E, RD),
                          ENTITY_FIELD(E, RA),       ENTITY_FIELD(E, AD),    ENTITY_FIELD(E, CD),
                          ENTITY_FIELD(E, Question), ENTITY_FIELD(E, Answer)};
    }
};

// Shared by ResultGiveRecordEntity and ResultQueryChildEntity. giveDate is text while giveTime is
// an integer.
struct GiveRecordEntity {
    std::optional<QString> giveDate{};
    std::optional<QString> userName{};
    std::optional<qint64> giveTime{};

    bool operator==(const GiveRecordEntity&) const = default;

    static constexpr const char* entityName = "GiveRecordEntity";
    static constexpr auto fields() {
        using E = GiveRecordEntity;
        return std::tuple{ENTITY_FIELD(E, giveDate), ENTITY_FIELD(E, userName),
                          ENTITY_FIELD(E, giveTime)};
    }
};

// Used for both lists of ResultMessageEntity.
struct MessageEntity {
    std::optional<qint64> msgId{};
    std::optional<QString> content{};
    std::optional<qint64> action{};

    bool operator==(const MessageEntity&) const = default;

    static constexpr const char* entityName = "MessageEntity";
    static constexpr auto fields() {
        using E = MessageEntity;
        return std::tuple{ENTITY_FIELD(E, msgId), ENTITY_FIELD(E, content),
                          ENTITY_FIELD(E, action)};
    }
};

// orderNo is text here, as in PayRecordEntity, not the integer used in PayInfoEntity.
struct ReqOrderStateEntity {
    std::optional<qint64> merchantId{};
    std::optional<QString> orderNo{};
    std::optional<QString> data{};
    std::optional<QString> transactionId{};

    bool operator==(const ReqOrderStateEntity&) const = default;

    static constexpr const char* entityName = "ReqOrderStateEntity";
    static constexpr auto fields() {
        using E = ReqOrderStateEntity;
        return std::tuple{ENTITY_FIELD(E, merchantId), ENTITY_FIELD(E, orderNo),
                          ENTITY_FIELD(E, data), ENTITY_FIELD(E, transactionId)};
    }
};

// Both members start empty, so a default page request carries neither value.
struct ReqPageEntity {
    std::optional<qint64> pageIndex{};
    std::optional<qint64> linePerPage{};

    bool operator==(const ReqPageEntity&) const = default;

    static constexpr const char* entityName = "ReqPageEntity";
    static constexpr auto fields() {
        using E = ReqPageEntity;
        return std::tuple{ENTITY_FIELD(E, pageIndex), ENTITY_FIELD(E, linePerPage)};
    }
};

// Spelled certify_id, unlike certifyId in ResultRealNameEntity; the two are separate members.
struct ReqQueryRealNameEntity {
    std::optional<QString> certify_id{};

    bool operator==(const ReqQueryRealNameEntity&) const = default;

    static constexpr const char* entityName = "ReqQueryRealNameEntity";
    static constexpr auto fields() {
        using E = ReqQueryRealNameEntity;
        return std::tuple{ENTITY_FIELD(E, certify_id)};
    }
};

// Both members are text and start empty.
struct ReqRealNameEntity {
    std::optional<QString> certName{};
    std::optional<QString> certNo{};

    bool operator==(const ReqRealNameEntity&) const = default;

    static constexpr const char* entityName = "ReqRealNameEntity";
    static constexpr auto fields() {
        using E = ReqRealNameEntity;
        return std::tuple{ENTITY_FIELD(E, certName), ENTITY_FIELD(E, certNo)};
    }
};

struct ReqReferrerEntity {
    std::optional<qint64> parentId{};

    bool operator==(const ReqReferrerEntity&) const = default;

    static constexpr const char* entityName = "ReqReferrerEntity";
    static constexpr auto fields() {
        using E = ReqReferrerEntity;
        return std::tuple{ENTITY_FIELD(E, parentId)};
    }
};

// Read only: the backend sends it, the client never writes it.
struct ReslutRemoveDeviceEntity {
    // devId is its only member.
    std::optional<qint64> devId{};

    bool operator==(const ReslutRemoveDeviceEntity&) const = default;

    static constexpr const char* entityName = "ReslutRemoveDeviceEntity";
    static constexpr auto fields() {
        using E = ReslutRemoveDeviceEntity;
        return std::tuple{ENTITY_FIELD(E, devId)};
    }
};

// Lists the same record type that ResultQueryChildEntity also holds.
struct ResultGiveRecordEntity {
    std::optional<QList<GiveRecordEntity>> records{};

    bool operator==(const ResultGiveRecordEntity&) const = default;

    static constexpr const char* entityName = "ResultGiveRecordEntity";
    static constexpr auto fields() {
        using E = ResultGiveRecordEntity;
        return std::tuple{ENTITY_FIELD(E, records)};
    }
};

// txts and pictures hold the same record type and are compared as separate lists.
struct ResultMessageEntity {
    std::optional<QList<MessageEntity>> txts{};
    std::optional<QList<MessageEntity>> pictures{};

    bool operator==(const ResultMessageEntity&) const = default;

    static constexpr const char* entityName = "ResultMessageEntity";
    static constexpr auto fields() {
        using E = ResultMessageEntity;
        return std::tuple{ENTITY_FIELD(E, txts), ENTITY_FIELD(E, pictures)};
    }
};

// Carries two integer totals beside a GiveRecordEntity list of the same shape as
// ResultGiveRecordEntity's.
struct ResultQueryChildEntity {
    std::optional<qint64> childCount{};
    std::optional<qint64> childGiveTime{};
    std::optional<QList<GiveRecordEntity>> records{};

    bool operator==(const ResultQueryChildEntity&) const = default;

    static constexpr const char* entityName = "ResultQueryChildEntity";
    static constexpr auto fields() {
        using E = ResultQueryChildEntity;
        return std::tuple{ENTITY_FIELD(E, childCount), ENTITY_FIELD(E, childGiveTime),
                          ENTITY_FIELD(E, records)};
    }
};

struct ResultRealNameEntity {
    std::optional<QString> certifyId{};

    bool operator==(const ResultRealNameEntity&) const = default;

    static constexpr const char* entityName = "ResultRealNameEntity";
    static constexpr auto fields() {
        using E = ResultRealNameEntity;
        return std::tuple{ENTITY_FIELD(E, certifyId)};
    }
};

// Specialises hasWriter from Entity.h to false for this type. It is the only type in this file
// that specialises it.
template <> constexpr bool hasWriter<ReslutRemoveDeviceEntity> = false;
