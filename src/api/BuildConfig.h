#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// Settings fixed at build time (config/defaults.json), optionally replaced by an override file
// given with `--config FILE` or the ZARNITH_CONFIG environment variable.
class BuildConfig {
public:
    QStringList baseUrlList;  // HTTPS base URLs, scheme and host only
    QString plainBaseUrl;     // the plain-HTTP base URL with its port
    QString telemetryHost;    // scheme and host of the telemetry endpoint
    QString webSite;          // the service's home address
    QString helpCentre;       // scheme and host of the help-centre chat
    QString helpCentreEid;    // chat account id sent as "eid"
    qint64 defaultUserId = 0; // seals requests made before sign-in
    QString fallbackProxyPassword;
    QString extraCaFile; // PEM file trusted beside the system roots; empty for none

    static BuildConfig& instance();
    static BuildConfig defaults();
    static QString appVersion();

    // The override file named on the command line or in ZARNITH_CONFIG; empty when none.
    static QString overrideFilePath(const QStringList& arguments);
    // Applies the override named by the arguments to instance(); on failure logs why and keeps
    // the previous values.
    static bool loadOverrides(const QStringList& arguments);

    // Replaces the values the file names; unknown keys are ignored. Returns the error text and
    // changes nothing when the file cannot be read or holds a malformed value.
    std::optional<QString> applyOverrideFile(const QString& path);
    std::optional<QString> applyOverrideText(const QByteArray& text, const QString& baseFolder);

    QString downloadPageUrl() const;
    QString serviceAgreementUrl() const;
    QString privacyAgreementUrl() const;
    QString helpCentreUrl() const;
};
