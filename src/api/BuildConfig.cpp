/*
 * Builds the process settings from a JSON document compiled into the program, and lets one JSON
 * override file replace selected values. apply is the single reader: it checks the type of each
 * known key, copies texts through a table of member pointers and throws std::invalid_argument on
 * the first bad value. An override is applied to a copy, which is assigned only when the whole
 * file parses and validates, so a bad file leaves every setting as it was. Page URLs are derived
 * on demand from webSite and helpCentre.
 */
#include "api/BuildConfig.h"

#include "api/BuildDefaults.h"
#include "core/LoggerUtil.h"
#include "model/Json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QUrlQuery>
#include <stdexcept>

namespace {

// Pairs a JSON key with the BuildConfig member it fills, so apply handles every plain text setting
// in one loop.
struct TextSetting {
    const char* key;
    QString BuildConfig::*field;
};

constexpr TextSetting kTextSettings[] = {
    {"plainBaseUrl", &BuildConfig::plainBaseUrl},
    {"telemetryHost", &BuildConfig::telemetryHost},
    {"webSite", &BuildConfig::webSite},
    {"helpCentre", &BuildConfig::helpCentre},
    {"helpCentreEid", &BuildConfig::helpCentreEid},
    {"fallbackProxyPassword", &BuildConfig::fallbackProxyPassword},
    {"extraCaFile", &BuildConfig::extraCaFile},
};

QString textOf(const Json& value, const char* key) {
    if (!value.is_string())
        throw std::invalid_argument(std::string("\"") + key + "\" must be a text");
    return QString::fromStdString(value.get<std::string>());
}

// Every entry must be a text. An error names the list's key, not the entry's position.
QStringList textListOf(const Json& value, const char* key) {
    if (!value.is_array())
        throw std::invalid_argument(std::string("\"") + key + "\" must be a list of texts");
    QStringList list;
    for (const Json& entry : value)
        list << textOf(entry, key);
    return list;
}

// Only positive integers pass: 0, -3, 2.5 and "7" are all rejected.
qint64 userIdOf(const Json& value) {
    if (!value.is_number_integer() || value.get<qint64>() <= 0)
        throw std::invalid_argument("\"defaultUserId\" must be a positive integer");
    return value.get<qint64>();
}

// A relative CA path names a file beside the override file, so config folders can be moved.
QString resolvedPath(const QString& path, const QString& baseFolder) {
    if (path.isEmpty() || QFileInfo(path).isAbsolute())
        return path;
    // With base folder /etc/zarnith, "ca.pem" becomes /etc/zarnith/ca.pem. An absolute path or an
    // empty value comes back unchanged.
    return QDir(baseFolder).filePath(path);
}

// Absent keys leave the current value. A present key with the wrong type throws part-way, after
// earlier keys have already been written, which is why applyOverrideText passes a copy.
void apply(BuildConfig& config, const Json& object, const QString& baseFolder) {
    if (!object.is_object())
        throw std::invalid_argument("the settings must be a JSON object");
    if (object.contains("baseUrls"))
        config.baseUrlList = textListOf(object["baseUrls"], "baseUrls");
    if (object.contains("defaultUserId"))
        config.defaultUserId = userIdOf(object["defaultUserId"]);
    for (const auto& setting : kTextSettings) {
        if (object.contains(setting.key))
            config.*setting.field = textOf(object[setting.key], setting.key);
    }
    // Resolution runs only when this object names extraCaFile, so a value inherited from the
    // defaults is not rebased onto the override's folder.
    if (object.contains("extraCaFile"))
        config.extraCaFile = resolvedPath(config.extraCaFile, baseFolder);
}

// Trailing slashes are stripped first, so "site//" with "/download/" gives "site/download/".
QString joined(const QString& site, const char* page) {
    QString base = site;
    while (base.endsWith('/'))
        base.chop(1);
    return base + page;
}

} // namespace

BuildConfig& BuildConfig::instance() {
    // Built from the compiled-in defaults on first call; later overrides change this one object in
    // place.
    static BuildConfig config = defaults();
    return config;
}

BuildConfig BuildConfig::defaults() {
    BuildConfig config;
    apply(config, Json::parse(kBuildDefaultsJson), {});
    return config;
}

QString BuildConfig::appVersion() {
    return QStringLiteral(ZARNITH_APP_VERSION);
}

QString BuildConfig::overrideFilePath(const QStringList& arguments) {
    // The first --config found wins, either as "--config FILE" or as "--config=FILE". A --config
    // at the end with no value is passed over, and the environment variable is used instead.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == "--config" && i + 1 < arguments.size())
            return arguments[i + 1];
        if (argument.startsWith("--config="))
            return argument.mid(qsizetype(sizeof("--config=") - 1));
    }
    return qEnvironmentVariable("ZARNITH_CONFIG");
}

bool BuildConfig::loadOverrides(const QStringList& arguments) {
    const QString path = overrideFilePath(arguments);
    // No override being named counts as success.
    if (path.isEmpty())
        return true;
    const auto error = instance().applyOverrideFile(path);
    if (error)
        LoggerUtil::e(*error);
    return !error;
}

std::optional<QString> BuildConfig::applyOverrideFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString("Cannot read the settings file %1: %2").arg(path, file.errorString());
    // The folder of the override file becomes the base for a relative extraCaFile.
    const auto error = applyOverrideText(file.readAll(), QFileInfo(path).absolutePath());
    if (error)
        return QString("Settings file %1 ignored: %2").arg(path, *error);
    return std::nullopt;
}

std::optional<QString> BuildConfig::applyOverrideText(const QByteArray& text,
                                                      const QString& baseFolder) {
    // Working on a copy makes a failed apply change nothing. JSON parse errors are caught here as
    // well, since they derive from std::exception.
    BuildConfig updated = *this;
    try {
        apply(updated, Json::parse(text.constData(), text.constData() + text.size()), baseFolder);
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    *this = updated;
    return std::nullopt;
}

QString BuildConfig::downloadPageUrl() const {
    return joined(webSite, "/download/");
}

QString BuildConfig::serviceAgreementUrl() const {
    return joined(webSite, "/fuwuxieyi.html");
}

QString BuildConfig::privacyAgreementUrl() const {
    return joined(webSite, "/yinsixieyi.html");
}

QString BuildConfig::helpCentreUrl() const {
    // The eid is added as a query item, and the result is fully percent-encoded.
    QUrl url(joined(helpCentre, "/widget/standalone.html"));
    QUrlQuery query;
    query.addQueryItem("eid", helpCentreEid);
    url.setQuery(query);
    return url.toString(QUrl::FullyEncoded);
}
