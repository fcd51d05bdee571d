/*
 * Sends every backend call through a single network manager, which is created lazily. The first
 * call builds the client once and shares that work through a stored future. Relative paths rotate
 * through the merged base URLs, starting at the one that last answered 200. Absolute URLs go
 * straight to their target. finish() turns each reply into an HttpAnswer or a TransportError, and
 * the callers rethrow these as ApiException. Downloads stream into a QSaveFile, and uploads post a
 * multipart form whose file the calling coroutine keeps open until the reply is done.
 */
#include "api/RequestClient.h"

#include "api/BuildConfig.h"
#include "api/NetWorkConfig.h"
#include "core/LoggerUtil.h"
#include "core/SpUtil.h"
#include "core/StoreKeys.h"

#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QMimeDatabase>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>
#include <QSslCertificate>
#include <QUrl>

namespace {

constexpr int kMaxRedirects = 5;

bool declaresJson(const QNetworkReply* reply) {
    const QString type = reply->header(QNetworkRequest::ContentTypeHeader).toString().toLower();
    return type.contains(QLatin1String("json"));
}

// A body that is not declared or not valid JSON stays text, which no envelope reader accepts.
Json decodeBody(const QNetworkReply* reply, const QByteArray& bytes) {
    // An empty body becomes JSON null. A body that fails to parse falls through to a JSON string
    // holding the raw text.
    if (bytes.isEmpty())
        return nullptr;
    if (declaresJson(reply)) {
        Json decoded =
            Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
        if (!decoded.is_discarded())
            return decoded;
    }
    return Json(bytes.toStdString());
}

// Timeouts are not mapped here; finish() takes them from the deadline tracker before it looks at
// the Qt error. Any Qt error not listed becomes Other.
TransportError::Kind kindOf(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::OperationCanceledError:
        return TransportError::Kind::Cancelled;
    case QNetworkReply::SslHandshakeFailedError:
        return TransportError::Kind::BadCertificate;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
        return TransportError::Kind::ConnectionError;
    default:
        return TransportError::Kind::Other;
    }
}

// With no extra file, the plain default configuration is returned. If the file yields no
// certificates, the error is only logged, and adding an empty list leaves the system roots in
// force.
QSslConfiguration sslConfigurationWith(const QString& extraCaFile) {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    if (extraCaFile.isEmpty())
        return configuration;
    const auto certificates = QSslCertificate::fromPath(extraCaFile, QSsl::Pem);
    if (certificates.isEmpty())
        LoggerUtil::e(QString("No CA certificate could be read from %1").arg(extraCaFile));
    configuration.addCaCertificates(certificates);
    return configuration;
}

// Stored URLs come first, and each URL appears once. For example, stored [B, A] and built-in [A,
// C] give [B, A, C].
QStringList mergedWithBuiltIn(const QStringList& stored, const QStringList& builtIn) {
    QStringList merged;
    for (const QString& url : stored + builtIn) {
        if (!merged.contains(url))
            merged << url;
    }
    return merged;
}

QString contentTypeFor(const QString& fileName) {
    return QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension).name();
}

} // namespace

RequestClient& RequestClient::instance() {
    static RequestClient client;
    return client;
}

RequestClient::RequestClient() : RequestClient(Options{{}, BuildConfig::instance().extraCaFile}) {}

RequestClient::RequestClient(Options options) : options(std::move(options)) {}

RequestClient::~RequestClient() = default;

bool RequestClient::_isAbsoluteUrl(const QString& path) {
    return path.startsWith(QLatin1String("http://")) || path.startsWith(QLatin1String("https://"));
}

// Exactly one slash joins the two parts: a base of "x/api" or "x/api/" with a path of "/user" or
// "user" gives "x/api/user".
QString RequestClient::_buildUrl(const QString& baseUrl, const QString& path) {
    const QString base = baseUrl.endsWith('/') ? baseUrl : baseUrl + '/';
    return base + (path.startsWith('/') ? path.mid(1) : path);
}

QFuture<void> RequestClient::_initClient() {
    // Only the first caller creates the promise. Later and concurrent callers get the same future,
    // so _doInit runs once. A failed initialisation stays stored and is not retried.
    if (!initFuture) {
        auto promise = std::make_shared<QPromise<void>>();
        initFuture = promise->future();
        promise->start();
        // The returned task is not awaited. It runs on its own and reports through the promise.
        runInit(promise);
    }
    return *initFuture;
}

QCoro::Task<> RequestClient::runInit(std::shared_ptr<QPromise<void>> promise) {
    try {
        // Any exception, including those thrown by _doInit for a missing version or a host-less
        // URL, is moved into the future for every waiter.
        co_await _doInit();
    } catch (...) {
        promise->setException(std::current_exception());
    }
    promise->finish();
}

QCoro::Task<> RequestClient::waitForInit() {
    co_await _initClient();
}

QCoro::Task<> RequestClient::_doInit() {
    useHttpsList = true;
    const auto baseInfo = co_await SpUtil::instance().getBaseInfo();
    // No stored base info, or no apiUrls in it, leaves the list empty and skips merging.
    const QStringList stored = baseInfo ? baseInfo->apiUrls.value_or(QStringList{}) : QStringList{};
    if (!stored.isEmpty()) {
        baseUrls = mergedWithBuiltIn(stored, useHttpsList ? NetWorkConfig::baseUrlList()
                                                          : NetWorkConfig::baseUrlList1());
        NetWorkConfig::setBaseUrlList(baseUrls);
    }
    if (baseUrls.isEmpty())
        baseUrls = NetWorkConfig::baseUrlList();

    appVersion = BuildConfig::appVersion();
    if (appVersion.isEmpty())
        throw std::runtime_error("the application version cannot be read");
    // Only the URL at the current index is checked. An index past the end yields an empty string
    // and skips the check.
    const QString firstUrl = baseUrls.value(currentIndex);
    if (!firstUrl.isEmpty() && QUrl(firstUrl).host().isEmpty())
        throw std::invalid_argument("base URL without a host: " + firstUrl.toStdString());

    sslConfiguration = sslConfigurationWith(options.extraCaFile);
    // The manager is created last, so a throw above leaves httpClient null, and no request path
    // gets past waitForInit in that case.
    httpClient = std::make_unique<QNetworkAccessManager>();
    httpClient->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

QCoro::Task<QNetworkRequest> RequestClient::newRequest(QString url) {
    // The token is read again for every request, so a token stored after login applies to the next
    // call.
    const QString token = co_await SpUtil::instance().getString(StoreKeys::token);
    QNetworkRequest request{QUrl(url)};
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    request.setSslConfiguration(sslConfiguration);
    request.setRawHeader("token", token.toUtf8());
    request.setRawHeader("ostype", "1");
    request.setRawHeader("appVer", appVersion.toUtf8());
    co_return request;
}

QCoro::Task<HttpAnswer> RequestClient::finish(QNetworkReply* reply, bool hasBody) {
    auto* deadlines = new ReplyDeadlines(reply, options.timeouts, hasBody);
    // Waits until the reply has finished. deleteLater only schedules deletion, so the reply stays
    // readable for the rest of this frame.
    co_await reply;
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The body is read before the checks, so a BadResponse can carry the server's decoded error
    // body.
    const Json body = decodeBody(reply, reply->isReadable() ? reply->readAll() : QByteArray());
    // A deadline that expired wins over whatever Qt error the abort produced.
    if (const auto expired = deadlines->expired())
        throw TransportError(*expired, reply->errorString());
    const QNetworkReply::NetworkError error = reply->error();
    if (status.isValid()) {
        const int code = status.toInt();
        const bool interrupted = error == QNetworkReply::OperationCanceledError ||
                                 error == QNetworkReply::SslHandshakeFailedError;
        // Any 2xx status is returned here, but callers accept only 200. A 204, for example, later
        // becomes ApiException(204). A status with a cancelled or failed TLS reply falls through
        // to kindOf instead.
        if ((code < 200 || code > 299) && !interrupted)
            throw TransportError(TransportError::Kind::BadResponse, reply->errorString(), code,
                                 body);
        if (error == QNetworkReply::NoError)
            co_return HttpAnswer{code, body};
    }
    // No status and no error can occur for a non-HTTP reply. This is reported as Other rather than
    // as success.
    if (error == QNetworkReply::NoError)
        throw TransportError(TransportError::Kind::Other, QStringLiteral("no HTTP status"));
    throw TransportError(kindOf(error), reply->errorString());
}

QCoro::Task<HttpAnswer> RequestClient::exchange(QString url, QString method,
                                                std::optional<Json> data) {
    QNetworkRequest request = co_await newRequest(std::move(url));
    QByteArray body;
    if (data) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        // Only a present payload sets the JSON content type and gives a non-empty body. Without
        // one, the request is sent with no body.
        body = QByteArray::fromStdString(data->dump());
    }
    QNetworkReply* reply =
        httpClient->sendCustomRequest(request, method.toUpper().toLatin1(), body);
    co_return co_await finish(reply, data.has_value());
}

QCoro::Task<> RequestClient::send(QString path, QString method, std::optional<Json> data,
                                  AnswerHandler handle) {
    co_await waitForInit();
    // Absolute URLs skip failover and never change currentIndex.
    if (_isAbsoluteUrl(path))
        co_await sendAbsolute(std::move(path), std::move(method), std::move(data),
                              std::move(handle));
    else
        co_await sendWithFailover(std::move(path), std::move(method), std::move(data),
                                  std::move(handle));
}

QCoro::Task<> RequestClient::sendAbsolute(QString url, QString method, std::optional<Json> data,
                                          AnswerHandler handle) {
    try {
        handle(co_await exchange(std::move(url), std::move(method), std::move(data)));
        co_return;
    } catch (...) {
        // Both transport errors and exceptions from the handler leave here converted to
        // ApiException.
        ApiException::from(std::current_exception())->raise();
    }
}

QCoro::Task<> RequestClient::sendWithFailover(QString path, QString method,
                                              std::optional<Json> data, AnswerHandler handle) {
    const int count = int(baseUrls.size());
    // Counted from where this request started, so every base URL is tried exactly once even
    // though each 200 answer moves currentIndex.
    const int start = currentIndex;
    std::exception_ptr lastError;
    for (int attempt = 0; attempt < count; ++attempt) {
        // Walks the ring once from start. With 3 URLs and start 2, the indices tried are 2, 0, 1.
        // The second modulo keeps the result non-negative.
        const int index = ((start + attempt) % count + count) % count;
        try {
            const HttpAnswer answer =
                co_await exchange(_buildUrl(baseUrls[index], path), method, data);
            // A 200 makes this URL the starting point for later requests, even when the handler
            // then throws.
            if (answer.status == 200) {
                currentIndex = index;
                handle(answer);
                co_return;
            }
            // A non-200 answer is recorded, and the next base URL is tried. The last failure seen
            // is the one raised.
            lastError =
                std::make_exception_ptr(ApiException(answer.status, QStringLiteral("未知错误")));
        } catch (...) {
            lastError = std::current_exception();
        }
    }
    ApiException::from(lastError)->raise();
}

QCoro::Task<bool> RequestClient::downloadFile(QString url, QString targetPath) {
    co_await waitForInit();
    // The result of creating the parent directories is ignored. If that fails, the open below
    // fails, and the call returns false.
    QDir().mkpath(QFileInfo(targetPath).absolutePath());
    // The old file stays until the new body is complete; a failed transfer leaves no trace.
    QSaveFile target(targetPath);
    if (!target.open(QIODevice::WriteOnly))
        co_return false;
    QNetworkReply* reply = httpClient->get(co_await newRequest(std::move(url)));
    // Chunks are written as they arrive, so the whole body is never held in memory. A failed write
    // aborts the reply, finish() then throws Cancelled, and the catch turns that into false.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, &target] {
        if (target.write(reply->readAll()) < 0)
            reply->abort();
    });
    try {
        // The lambda captures target by reference, which holds because this frame stays suspended
        // here until the reply has finished.
        co_await finish(reply, false);
    } catch (const std::exception& error) {
        LoggerUtil::e(QString("Download failed: %1").arg(QString::fromUtf8(error.what())));
        // The partial file is discarded, and any earlier file at targetPath is left untouched.
        target.cancelWriting();
        co_return false;
    }
    // commit() can still fail, for example on a failed rename, and then the call returns false.
    co_return target.commit();
}

// The file is opened before any network work, so an unreadable path fails fast with FileOpenError
// instead of the 273 code.
std::shared_ptr<QFile> RequestClient::openForUpload(const QString& filePath) {
    auto file = std::make_shared<QFile>(filePath);
    if (!file->open(QIODevice::ReadOnly))
        throw FileOpenError(
            QString("Cannot open %1: %2").arg(filePath, file->errorString()).toStdString());
    return file;
}

QCoro::Task<HttpAnswer> RequestClient::postFile(QString url, std::shared_ptr<QFile> file,
                                                QString fileName) {
    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart part;
    // The type is matched by extension only. An unknown extension gives application/octet-stream.
    part.setHeader(QNetworkRequest::ContentTypeHeader, contentTypeFor(fileName));
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QString("form-data; name=\"file\"; filename=\"%1\"").arg(fileName));
    // The part only reads from the device and does not own it. The shared pointer passed in keeps
    // the file alive.
    part.setBodyDevice(file.get());
    form->append(part);
    QNetworkReply* reply = httpClient->post(co_await newRequest(std::move(url)), form);
    // The form is parented to the reply, so both are deleted together.
    form->setParent(reply);
    // The file must outlive the transfer, which this frame does.
    co_return co_await finish(reply, true);
}
