/*
 * Declares the fixture's blocking HTTPS client and the Answer each of its calls returns.
 */
#pragma once

#include <QHttpMultiPart>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <cstdint>

struct Answer {
    int status = 0;
    QJsonObject envelope;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;

    // Gives -1 when the envelope has no numeric "code", for example when the body was not JSON.
    int code() const { return envelope.value("code").toInt(-1); }
    QJsonValue data() const { return envelope.value("data"); }
};

// Blocking HTTPS calls the way the client makes them: "token"/"ostype"/"appVer"
// headers, JSON bodies, sealed records.
class ServiceClient {
public:
    // This SSL configuration is put on every request, so it decides which CA the calls trust.
    explicit ServiceClient(QSslConfiguration ssl) : m_ssl(std::move(ssl)) {}

    // The 10 s default applies to posts only; get, upload and download set no transfer timeout.
    Answer post(const QString& url, const QByteArray& body, const QString& token = {},
                int timeoutMs = 10000);
    Answer get(const QString& url, const QString& token = {});
    Answer postSealed(const QString& url, const QJsonObject& record, int64_t userId,
                      const QString& token = {});
    Answer upload(const QString& url, const QString& fileName, const QByteArray& content);
    QByteArray download(const QString& url);

    static QByteArray sealedBody(const QByteArray& plainText, int64_t userId,
                                 const QString& n = {});

private:
    QNetworkRequest request(const QString& url, const QString& token) const;
    Answer finish(QNetworkReply* reply);

    QSslConfiguration m_ssl;
    QNetworkAccessManager m_nam;
};
