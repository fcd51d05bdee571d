#pragma once

#include <QString>
#include <QtGlobal>
#include <exception>
#include <optional>

// Payload of the connection events: which attempt they concern and an optional text for the user.
struct ConnectionEvent {
    qint64 attempt = 0;
    std::optional<QString> message;
};

// Raised for a queued engine call whose attempt was replaced before its turn came.
struct ConnectionSuperseded : std::exception {
    const char* what() const noexcept override { return "Connection attempt superseded"; }
};
