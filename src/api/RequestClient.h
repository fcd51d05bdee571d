#pragma once

#include "api/ApiException.h"
#include "api/ReplyDeadlines.h"
#include "model/ApiResponseEntity.h"
#include "model/Entities.h"

#include <QCoroTask>
#include <QFuture>
#include <QPromise>
#include <QSslConfiguration>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

class QFile;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// One answer of the backend: its status and its body, decoded when it declares JSON.
struct HttpAnswer {
    int status = 0;
    Json body;
};

// The file to upload could not be opened; deliberately not an ApiException.
class FileOpenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The one HTTP client of the application: base-URL failover, the standard headers, the
// response envelope and every failure turned into an ApiException.
class RequestClient {
public:
    struct Options {
        RequestTimeouts timeouts;
        QString extraCaFile; // trusted beside the system roots
    };

    static RequestClient& instance();
    RequestClient();
    explicit RequestClient(Options options);
    ~RequestClient();
    RequestClient(const RequestClient&) = delete;
    RequestClient& operator=(const RequestClient&) = delete;

    // The envelope's data as T, nothing when it is null; throws ApiException.
    template <class T>
    QCoro::Task<std::optional<T>> request(QString path, QString method,
                                          std::optional<Json> data = std::nullopt);
    template <class T>
    QCoro::Task<std::optional<T>> post(QString path, std::optional<Json> data = std::nullopt) {
        return request<T>(std::move(path), QStringLiteral("POST"), std::move(data));
    }
    template <class T> QCoro::Task<std::optional<T>> get(QString path) {
        return request<T>(std::move(path), QStringLiteral("Get"));
    }
    // False on any failure of the transfer; only a failed initialisation is thrown.
    QCoro::Task<bool> downloadFile(QString url, QString targetPath);
    // Throws FileOpenError for an unreadable file, ApiException 273 for any later failure.
    template <class T>
    QCoro::Task<std::optional<T>> uploadFile(QString url, QString filePath, QString fileName);

    // The merged base URLs and the index of the one that last answered 200.
    QStringList resolvedBaseUrls() const { return baseUrls; }
    int activeIndex() const { return currentIndex; }

    static bool _isAbsoluteUrl(const QString& path);
    static QString _buildUrl(const QString& baseUrl, const QString& path);
    template <class E> static std::optional<Json> _convertRequestData(const std::optional<E>& data);
    template <class T> static std::optional<T> _handleResponse(const HttpAnswer& answer);
    template <class T>
    static std::optional<T> _handleBusinessResponse(const ApiResponseEntity<T>& envelope);

private:
    using AnswerHandler = std::function<void(const HttpAnswer&)>;

    QFuture<void> _initClient();
    QCoro::Task<> runInit(std::shared_ptr<QPromise<void>> promise);
    QCoro::Task<> _doInit();
    QCoro::Task<> waitForInit();

    QCoro::Task<> send(QString path, QString method, std::optional<Json> data,
                       AnswerHandler handle);
    QCoro::Task<> sendAbsolute(QString url, QString method, std::optional<Json> data,
                               AnswerHandler handle);
    QCoro::Task<> sendWithFailover(QString path, QString method, std::optional<Json> data,
                                   AnswerHandler handle);
    QCoro::Task<HttpAnswer> exchange(QString url, QString method, std::optional<Json> data);
    QCoro::Task<HttpAnswer> postFile(QString url, std::shared_ptr<QFile> file, QString fileName);
    QCoro::Task<QNetworkRequest> newRequest(QString url);
    QCoro::Task<HttpAnswer> finish(QNetworkReply* reply, bool hasBody);
    static std::shared_ptr<QFile> openForUpload(const QString& filePath);

    Options options;
    std::unique_ptr<QNetworkAccessManager> httpClient;
    QSslConfiguration sslConfiguration;
    bool useHttpsList = false;
    QStringList baseUrls;
    int currentIndex = 0;
    std::optional<QFuture<void>> initFuture;
    QString appVersion;
};

template <class T>
QCoro::Task<std::optional<T>> RequestClient::request(QString path, QString method,
                                                     std::optional<Json> data) {
    std::optional<T> result;
    // The handler runs inside send(), while this frame is suspended and alive.
    co_await send(std::move(path), std::move(method), std::move(data),
                  [&result](const HttpAnswer& answer) { result = _handleResponse<T>(answer); });
    co_return result;
}

template <class T>
QCoro::Task<std::optional<T>> RequestClient::uploadFile(QString url, QString filePath,
                                                        QString fileName) {
    auto file = openForUpload(filePath);
    co_await waitForInit();
    try {
        const HttpAnswer answer = co_await postFile(std::move(url), file, std::move(fileName));
        co_return _handleResponse<T>(answer);
    } catch (...) {
        throw ApiException(273, QStringLiteral("未知错误"));
    }
}

template <class E>
std::optional<Json> RequestClient::_convertRequestData(const std::optional<E>& data) {
    if (!data)
        return std::nullopt;
    if constexpr (std::is_same_v<E, Json>)
        return *data;
    else
        return toJson(*data);
}

template <class T> std::optional<T> RequestClient::_handleResponse(const HttpAnswer& answer) {
    if (answer.status != 200)
        throw ApiException(answer.status, QStringLiteral("未知错误"));
    if (!answer.body.is_object())
        throw std::invalid_argument("the answer is no JSON object");
    return _handleBusinessResponse<T>(ApiResponseEntity<T>::fromJson(answer.body));
}

template <class T>
std::optional<T> RequestClient::_handleBusinessResponse(const ApiResponseEntity<T>& envelope) {
    if (envelope.code() == 0)
        return envelope.data;
    throw ApiException(envelope.code(), envelope.msg());
}
