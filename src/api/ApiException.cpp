/*
 * Turns any failure of a backend call into an ApiException. from() rethrows the captured exception
 * to sort it by type. Transport time-outs and cancellation become BadRequestException, a bad HTTP
 * answer is read as the backend's code/msg envelope, and anything else gets code -1 with a fixed
 * fallback text. clone and raise are overridden per class, so copies and rethrows keep the dynamic
 * type.
 */
#include "api/ApiException.h"

#include "api/TransportError.h"
#include "model/ApiResponseEntity.h"

namespace {

const QString kUnknownError = QStringLiteral("未知错误");

std::unique_ptr<ApiException> unknownError() {
    return std::make_unique<ApiException>(-1, kUnknownError);
}

// A bad status still carries the backend's envelope when it sent one.
std::unique_ptr<ApiException> fromErrorBody(const Json& body) {
    if (!body.is_object())
        return unknownError();
    const auto envelope = ApiResponseEntity<Json>::fromJson(body);
    // Both fields must be present; an envelope holding only one of them gets the fallback.
    if (!envelope.hasCode() || !envelope.hasMsg())
        return unknownError();
    return std::make_unique<ApiException>(envelope.code(), envelope.msg());
}

} // namespace

// whatText reads this->msg and not the moved-from parameter. This works only because msg is
// declared before whatText and is already built. Code 5 with msg "x" gives "5 x".
ApiException::ApiException(qint64 code, QString msg)
    : code(code), msg(std::move(msg)),
      whatText(QString("%1 %2").arg(code).arg(this->msg).toUtf8()) {}

// The text is built once in the constructor, so the pointer stays valid for the life of the
// exception object and what() allocates nothing.
const char* ApiException::what() const noexcept {
    return whatText.constData();
}

std::unique_ptr<ApiException> ApiException::clone() const {
    return std::make_unique<ApiException>(*this);
}

// Throwing *this uses the static type, so BadRequestException overrides raise and clone to keep
// its own type when rethrown or copied.
void ApiException::raise() const {
    throw *this;
}

std::unique_ptr<ApiException> ApiException::from(std::exception_ptr error) {
    if (!error)
        return unknownError();
    try {
        std::rethrow_exception(error);
    } catch (const TransportError& transportError) {
        return fromTransportError(transportError);
    } catch (const ApiException& apiException) {
        return apiException.clone();
    } catch (...) {
        return unknownError();
    }
}

std::unique_ptr<ApiException> ApiException::fromTransportError(const TransportError& error) {
    using Kind = TransportError::Kind;
    switch (error.kind) {
    case Kind::ConnectionTimeout:
        return std::make_unique<BadRequestException>(QStringLiteral("连接超时"));
    case Kind::SendTimeout:
        return std::make_unique<BadRequestException>(QStringLiteral("请求超时"));
    case Kind::ReceiveTimeout:
        return std::make_unique<BadRequestException>(QStringLiteral("响应超时"));
    case Kind::Cancelled:
        return std::make_unique<BadRequestException>(QStringLiteral("请求取消"));
    case Kind::BadResponse:
        return fromErrorBody(error.body);
    case Kind::BadCertificate:
    case Kind::ConnectionError:
    case Kind::Other:
        break;
    }
    // Certificate, connection and other failures keep the transport's own message, or the fallback
    // text when that message is empty.
    return std::make_unique<ApiException>(-1,
                                          error.message.isEmpty() ? kUnknownError : error.message);
}

BadRequestException::BadRequestException(QString msg) : ApiException(-1, std::move(msg)) {}

std::unique_ptr<ApiException> BadRequestException::clone() const {
    return std::make_unique<BadRequestException>(*this);
}

void BadRequestException::raise() const {
    throw *this;
}
