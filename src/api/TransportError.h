#pragma once

#include "model/Json.h"

#include <QString>
#include <optional>
#include <stdexcept>

// A failure reported by the HTTP layer, told apart by kind so the user sees the right text.
class TransportError : public std::runtime_error {
public:
    enum class Kind {
        ConnectionTimeout,
        SendTimeout,
        ReceiveTimeout,
        BadCertificate,
        BadResponse, // a status outside 200..299
        Cancelled,
        ConnectionError,
        Other,
    };

    TransportError(Kind kind, QString message, std::optional<int> status = {}, Json body = {});

    Kind kind;
    QString message;           // the HTTP layer's own text, may be empty
    std::optional<int> status; // set for BadResponse
    Json body;                 // decoded JSON body of a BadResponse, null when none
};
