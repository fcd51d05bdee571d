#pragma once

#include <QByteArray>
#include <QString>
#include <exception>
#include <memory>

class TransportError;

// The one error of a failed backend operation: the envelope code, an HTTP status, -1 for
// transport and reading failures or 273 for a failed upload, with a text for the user.
class ApiException : public std::exception {
public:
    ApiException(qint64 code, QString msg);

    const char* what() const noexcept override;
    virtual std::unique_ptr<ApiException> clone() const;
    [[noreturn]] virtual void raise() const;

    // Anything thrown turned into an ApiException; an ApiException keeps its own kind.
    static std::unique_ptr<ApiException> from(std::exception_ptr error);
    static std::unique_ptr<ApiException> fromTransportError(const TransportError& error);

    qint64 code;
    QString msg;

private:
    QByteArray whatText;
};

// Time-outs and cancellation; always code -1.
class BadRequestException : public ApiException {
public:
    explicit BadRequestException(QString msg);

    std::unique_ptr<ApiException> clone() const override;
    [[noreturn]] void raise() const override;
};
