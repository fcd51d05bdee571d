#pragma once

// The body of every sealed request.

#include "model/Entity.h"

// All three fields are required: data is the sealed payload (Base64 of nonce,
// ciphertext and tag), n the telemetry node id or empty text, timestamp Unix seconds.
struct TRecordEntity {
    Required<QString> data{};
    Required<QString> n{};
    Required<qint64> timestamp{};

    bool operator==(const TRecordEntity&) const = default;

    static constexpr const char* entityName = "TRecordEntity";
    static constexpr auto fields() {
        using E = TRecordEntity;
        return std::tuple{ENTITY_FIELD(E, data), ENTITY_FIELD(E, n), ENTITY_FIELD(E, timestamp)};
    }
};
