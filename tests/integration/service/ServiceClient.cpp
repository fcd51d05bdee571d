/*
 * Sends the fixture's blocking HTTPS calls. request() puts the shared SSL configuration and the
 * client headers on every call, and each verb sends through the one QNetworkAccessManager.
 * finish() then runs a local event loop until the reply ends and gathers its network error, HTTP
 * status and JSON body into an Answer. Sealed posts seal the record for a user id and wrap the
 * result in a JSON object with "data", "n" and "timestamp".
 */
#include "ServiceClient.h"

#include "Sealing.h"

#include <QDateTime>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkReply>

QNetworkRequest ServiceClient::request(const QString& url, const QString& token) const {
    QNetworkRequest req{QUrl(url)};
    req.setSslConfiguration(m_ssl);
    // The token header is always sent, and it is empty when no token is given.
    req.setRawHeader("token", token.toUtf8());
    req.setRawHeader("ostype", "1");
    req.setRawHeader("appVer", "1.0.0");
    return req;
}

Answer ServiceClient::finish(QNetworkReply* reply) {
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The nested loop lets a test wait on one reply without running an event loop of its own.
    loop.exec();
    // Deletion waits until control returns to the event loop, so the reply can still be read
    // below.
    reply->deleteLater();
    Answer answer;
    answer.error = reply->error();
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A body that is not a JSON object leaves the envelope empty, and Answer::code() then gives
    // -1.
    answer.envelope = QJsonDocument::fromJson(reply->readAll()).object();
    return answer;
}

Answer ServiceClient::post(const QString& url, const QByteArray& body, const QString& token,
                           int timeoutMs) {
    QNetworkRequest req = request(url, token);
    req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // A transfer that stalls longer than this is aborted and ends with OperationCanceledError,
    // which the hanging-port test expects at 300 ms.
    req.setTransferTimeout(timeoutMs);
    return finish(m_nam.post(req, body));
}

Answer ServiceClient::get(const QString& url, const QString& token) {
    return finish(m_nam.get(request(url, token)));
}

QByteArray ServiceClient::sealedBody(const QByteArray& plainText, int64_t userId,
                                     const QString& n) {
    const std::string sealed = zsvc::sealText(plainText.toStdString(), userId);
    const QJsonObject record{{"data", QString::fromStdString(sealed)},
                             {"n", n},
                             {"timestamp", QDateTime::currentSecsSinceEpoch()}};
    return QJsonDocument(record).toJson(QJsonDocument::Compact);
}

Answer ServiceClient::postSealed(const QString& url, const QJsonObject& record, int64_t userId,
                                 const QString& token) {
    return post(url, sealedBody(QJsonDocument(record).toJson(QJsonDocument::Compact), userId),
                token);
}

Answer ServiceClient::upload(const QString& url, const QString& fileName,
                             const QByteArray& content) {
    auto* multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QStringLiteral("form-data; name=\"file\"; filename=\"%1\"").arg(fileName));
    part.setHeader(QNetworkRequest::ContentTypeHeader, "text/plain");
    part.setBody(content);
    multi->append(part);
    QNetworkReply* reply = m_nam.post(request(url, {}), multi);
    // Making the reply its parent means the multipart body is freed together with the reply.
    multi->setParent(reply);
    return finish(reply);
}

QByteArray ServiceClient::download(const QString& url) {
    QNetworkReply* reply = m_nam.get(request(url, {}));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    reply->deleteLater();
    // A failed download returns an empty array, which callers cannot tell apart from an empty
    // file.
    return reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
}
