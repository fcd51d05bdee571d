/*
 * Builds the transport error, keeping its message both as what() and as a QString.
 */
#include "api/TransportError.h"

TransportError::TransportError(Kind kind, QString message, std::optional<int> status, Json body)
    : std::runtime_error(message.toStdString()), kind(kind), message(std::move(message)),
      status(status), body(std::move(body)) {}
