#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSslConfiguration>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <optional>

// Runs the built zarnith-service (from $ZARNITH_BUILD_DIR/bin) on free loopback
// ports with a fresh state folder, for as long as the fixture lives.
class ServiceFixture {
public:
    using ConfigAdjuster = std::function<void(QJsonObject&)>;

    ServiceFixture();
    ~ServiceFixture();
    ServiceFixture(const ServiceFixture&) = delete;
    ServiceFixture& operator=(const ServiceFixture&) = delete;

    // Starts from config/service-test.json with every port set to 0; `adjust`
    // may change the copy first. False (see errorString) when it did not come up.
    bool start(const ConfigAdjuster& adjust = {}, int timeoutMs = 20000);
    void stop();
    QString errorString() const { return m_error; }

    QStringList apiUrls() const;
    QString payUrl() const { return m_ready.value("payUrl").toString(); }
    QString uploadLogUrl() const { return m_ready.value("uploadLogUrl").toString(); }
    QString telemetryUrl() const { return m_ready.value("telemetryUrl").toString(); }
    QString devUrl() const { return m_ready.value("devUrl").toString(); }
    QString caFile() const { return m_ready.value("caFile").toString(); }
    QString devToken() const { return m_ready.value("devToken").toString(); }
    qint64 defaultUserId() const;
    QString guestProxyPassword() const { return m_ready.value("guestProxyPassword").toString(); }
    // Each entry: nodeId, nodePort, udpPort, pingPort as actually bound.
    QJsonArray nodes() const { return m_ready.value("nodes").toArray(); }
    QString stateDir() const;

    // Default SSL configuration plus the service's test CA.
    QSslConfiguration sslConfiguration() const;

    // Dev controls; each returns the envelope's data, nothing when the call failed.
    std::optional<QJsonValue> dev(const QString& action, const QJsonObject& body);
    std::optional<QString> lastCode(const QString& userName);
    bool markPaid(qint64 orderNo, int state = 2);
    bool expireToken(const QString& token);
    bool expireTokensOf(qint64 userId);
    // mode: "ok", "fail" (HTTP 500), "hang" (never answers) or "slow" (delayMs late).
    bool setPortMode(int index, const QString& mode, int delayMs = 0);
    bool setMembership(qint64 userId, qint64 vipExpire);
    bool setDisableNode(qint64 userId, int disableNode);
    bool kick(const QString& userName, int code = 8);
    // Newest first; kind: "ping", "clientLog", "upload" or "telemetry".
    QJsonArray records(const QString& kind, int limit = 10);

private:
    bool writeConfig(const ConfigAdjuster& adjust);
    bool waitForReadyFile(int timeoutMs);

    QTemporaryDir m_dir;
    QProcess m_process;
    QNetworkAccessManager m_nam;
    QJsonObject m_ready;
    QString m_error;
};
