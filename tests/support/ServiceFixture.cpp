/*
 * Runs the service binary as a child process for a test and talks to it afterwards. start writes a
 * copy of the test config with ports zeroed into a temporary folder, then launches the process
 * with that config, a state folder and a ready file. It then polls until the ready file appears
 * and keeps its JSON, which every URL, token and node getter reads. dev posts JSON to the dev
 * endpoint over TLS trusting the service's CA and unwraps the code/msg/data envelope; the small
 * helpers each wrap one dev action. Failures are recorded in m_error.
 */
#include "ServiceFixture.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QTest>
#include <QTimer>

namespace {

// Transfer limit for dev calls, so a reply that stops moving data is aborted rather than holding
// the nested loop forever.
constexpr int kDevCallTimeoutMs = 10000;
// Grace period after terminate before the process is killed.
constexpr int kStopTimeoutMs = 5000;

QString configPath() {
    // Built from a compile-time source-folder macro, so the template is read from the source tree,
    // not the build tree.
    return QStringLiteral(ZARNITH_SOURCE_DIR "/config/service-test.json");
}

QString servicePath() {
    // An unset ZARNITH_BUILD_DIR gives an empty prefix.
    return qEnvironmentVariable("ZARNITH_BUILD_DIR") + QStringLiteral("/bin/zarnith-service");
}

// Free ports for every listener, so parallel runs never collide.
void zeroPorts(QJsonObject& config) {
    // Keeps the template's apiPorts count but sets each entry to 0; for example, three ports
    // become [0,0,0].
    QJsonArray apiPorts;
    for (int i = 0; i < config.value("apiPorts").toArray().size(); ++i) {
        apiPorts.append(0);
    }
    config["apiPorts"] = apiPorts;
    config["servicePort"] = 0;
    QJsonArray areas = config.value("areas").toArray();
    // QJsonArray iteration yields QJsonValueRef, so assigning to nodeRef and areaRef writes into
    // the local arrays. Those arrays are copies, which is why each level is stored back into its
    // parent.
    for (auto areaRef : areas) {
        QJsonObject area = areaRef.toObject();
        QJsonArray nodes = area.value("nodes").toArray();
        for (auto nodeRef : nodes) {
            QJsonObject node = nodeRef.toObject();
            // Keys absent from a node are inserted with 0.
            for (const char* key : {"nodePort", "udpPort", "pingPort"}) {
                node[key] = 0;
            }
            nodeRef = node;
        }
        area["nodes"] = nodes;
        areaRef = area;
    }
    config["areas"] = areas;
}

} // namespace

ServiceFixture::ServiceFixture() {
    // Service output goes straight to the test's stdout and stderr instead of being buffered here.
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
}

ServiceFixture::~ServiceFixture() {
    // Stops the child when the fixture goes away, even if the test returns early.
    stop();
}

bool ServiceFixture::writeConfig(const ConfigAdjuster& adjust) {
    QFile source(configPath());
    if (!source.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("cannot read ") + configPath();
        return false;
    }
    // Unreadable or non-object JSON gives an empty object, which is still zeroed and written.
    QJsonObject config = QJsonDocument::fromJson(source.readAll()).object();
    zeroPorts(config);
    // The adjuster runs after zeroing, so a test can set a fixed port on purpose.
    if (adjust) {
        adjust(config);
    }
    QFile target(m_dir.filePath("service.json"));
    if (!target.open(QIODevice::WriteOnly) || target.write(QJsonDocument(config).toJson()) < 0) {
        m_error = QStringLiteral("cannot write the service config");
        return false;
    }
    return true;
}

// Polls every 20 ms with QTest::qWait, which also spins the event loop. It gives up early once the
// process has exited, because the file can no longer appear.
bool ServiceFixture::waitForReadyFile(int timeoutMs) {
    const QString path = m_dir.filePath("ready.json");
    QDeadlineTimer deadline(timeoutMs);
    while (!QFile::exists(path)) {
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning) {
            m_error = QStringLiteral("zarnith-service did not become ready");
            return false;
        }
        QTest::qWait(20);
    }
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    m_ready = QJsonDocument::fromJson(file.readAll()).object();
    // An empty object counts as not ready.
    return !m_ready.isEmpty();
}

bool ServiceFixture::start(const ConfigAdjuster& adjust, int timeoutMs) {
    // QTemporaryDir can fail to create its folder; this check runs before anything is written into
    // it.
    if (!m_dir.isValid() || !writeConfig(adjust)) {
        return false;
    }
    // The state folder sits inside the temporary dir, so each fixture starts with fresh state.
    m_process.start(servicePath(), {"--config", m_dir.filePath("service.json"), "--state-dir",
                                    stateDir(), "--ready-file", m_dir.filePath("ready.json")});
    // waitForStarted only confirms the launch; readiness comes from the ready file.
    if (!m_process.waitForStarted()) {
        m_error = QStringLiteral("cannot start ") + servicePath();
        return false;
    }
    return waitForReadyFile(timeoutMs);
}

void ServiceFixture::stop() {
    // Returns at once when nothing runs, so the destructor's call after an explicit stop does
    // nothing.
    if (m_process.state() == QProcess::NotRunning) {
        return;
    }
    m_process.terminate();
    // Escalates to kill when terminate is ignored within the grace period.
    if (!m_process.waitForFinished(kStopTimeoutMs)) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

QStringList ServiceFixture::apiUrls() const {
    QStringList urls;
    for (const QJsonValue& url : m_ready.value("apiUrls").toArray()) {
        urls << url.toString();
    }
    return urls;
}

qint64 ServiceFixture::defaultUserId() const {
    // A missing value reads as 0.
    return m_ready.value("defaultUserId").toInteger();
}

QString ServiceFixture::stateDir() const {
    return m_dir.filePath("state");
}

QSslConfiguration ServiceFixture::sslConfiguration() const {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificates(QSslCertificate::fromPath(caFile()));
    return config;
}

std::optional<QJsonValue> ServiceFixture::dev(const QString& action, const QJsonObject& body) {
    // Needs a successful start first, since devUrl and devToken come from the ready file.
    QNetworkRequest request(QUrl(devUrl() + "/dev/" + action));
    request.setSslConfiguration(sslConfiguration());
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    request.setRawHeader("X-Dev-Token", devToken().toUtf8());
    request.setTransferTimeout(kDevCallTimeoutMs);
    QNetworkReply* reply = m_nam.post(request, QJsonDocument(body).toJson());
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Blocks in a nested event loop until the reply finishes, which also happens on error or
    // transfer timeout.
    loop.exec();
    // deleteLater defers deletion to the event loop, so the reply can still be read below.
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        m_error = reply->errorString();
        return std::nullopt;
    }
    const QJsonObject envelope = QJsonDocument::fromJson(reply->readAll()).object();
    // A missing or non-numeric code reads as -1 and counts as failure; only code 0 succeeds.
    if (envelope.value("code").toInt(-1) != 0) {
        m_error = envelope.value("msg").toString();
        return std::nullopt;
    }
    // A null data field still gives an engaged optional holding a Null value.
    return envelope.value("data");
}

std::optional<QString> ServiceFixture::lastCode(const QString& userName) {
    const auto data = dev("last_code", {{"userName", userName}});
    // Empty text when the data carries no code field; nothing only when the call failed.
    return data ? std::optional<QString>(data->toObject().value("code").toString()) : std::nullopt;
}

bool ServiceFixture::markPaid(qint64 orderNo, int state) {
    return dev("mark_paid", {{"orderNo", orderNo}, {"state", state}}).has_value();
}

bool ServiceFixture::expireToken(const QString& token) {
    return dev("expire_token", {{"token", token}}).has_value();
}

bool ServiceFixture::expireTokensOf(qint64 userId) {
    // Same action as expireToken, keyed by user id instead of token.
    return dev("expire_token", {{"userId", userId}}).has_value();
}

bool ServiceFixture::setPortMode(int index, const QString& mode, int delayMs) {
    return dev("port_mode", {{"index", index}, {"mode", mode}, {"delayMs", delayMs}}).has_value();
}

bool ServiceFixture::setMembership(qint64 userId, qint64 vipExpire) {
    return dev("membership", {{"userId", userId}, {"vipExpire", vipExpire}}).has_value();
}

bool ServiceFixture::setDisableNode(qint64 userId, int disableNode) {
    return dev("disable_node", {{"userId", userId}, {"disableNode", disableNode}}).has_value();
}

bool ServiceFixture::kick(const QString& userName, int code) {
    return dev("kick", {{"userName", userName}, {"code", code}}).has_value();
}

QJsonArray ServiceFixture::records(const QString& kind, int limit) {
    const auto data = dev("records", {{"kind", kind}, {"limit", limit}});
    // A failed call and an empty list both give an empty array.
    return data ? data->toArray() : QJsonArray();
}
