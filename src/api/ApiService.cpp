/*
 * Maps each backend operation to an endpoint and a request shape. Pre-sign-in calls seal their
 * record with the build's default user id. Signed-in client calls either seal with the stored id
 * (0) or post no body at all. Pay and upload calls first build their URL from the stored start-up
 * configuration. Every call goes through the shared RequestClient and yields an optional answer in
 * a QCoro task.
 */
#include "api/ApiService.h"

#include "api/BuildConfig.h"
#include "core/LoggerUtil.h"
#include "core/SpUtil.h"
#include "platform/DeviceInfo.h"

#include <QLocale>

namespace {

constexpr qint64 kCanalId = 10000;
constexpr qint64 kStoredId = 0;

// Read on every call rather than cached, so an override applied after start-up still reaches later
// requests.
qint64 defaultUserId() {
    return BuildConfig::instance().defaultUserId;
}

// Doubles travel as text with at least one decimal, e.g. "1920.0" or "1.25".
QString floatingText(double value) {
    // The shortest form drops a zero fraction: 1920.0 prints as "1920" and gets ".0". 1.25 stays
    // "1.25". 1e+20 already holds 'e' and is left alone.
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    if (!text.contains('.') && !text.contains('e'))
        text += QStringLiteral(".0");
    return text;
}

} // namespace

ApiService& ApiService::instance() {
    // Built on first call and bound for its whole life to the RequestClient and DeviceInfo
    // singletons.
    static ApiService service(RequestClient::instance(), DeviceInfo::instance());
    return service;
}

ApiService::ApiService(RequestClient& client, DeviceInfo& device)
    : client(client), device(device) {}

// Only the major system version is sent, the window sizes and pixel ratio pass through
// floatingText, and agentCode is set explicitly to an empty QString.
ReqLoginEntity ApiService::guestLoginRecord() const {
    ReqLoginEntity record;
    record.canalId = kCanalId;
    record.agentCode = QString();
    record.macId = device.machineId();
    record.devName = device.productName();
    record.sysVer = QString::number(device.majorVersion());
    record.sysLan = device.languageCode();
    const QSizeF size = device.windowPhysicalSize();
    record.screenWidth = floatingText(size.width());
    record.screenHeight = floatingText(size.height());
    record.devicePixelRatio = floatingText(device.windowPixelRatio());
    record.ostype = 1;
    record.appVer = BuildConfig::appVersion();
    return record;
}

ApiService::Result<BaseInfoEntity> ApiService::getBaseInfo() {
    // Unlike checkVersion, this version record is built here from fixed values rather than taken
    // from the caller.
    ReqVersionEntity record;
    record.canalId = kCanalId;
    record.ostype = 2;
    return postSealed<BaseInfoEntity>("/api/v2/app/base/base_info", record, defaultUserId());
}

ApiService::Result<VersionInfoEntity> ApiService::checkVersion(ReqVersionEntity request) {
    return postSealed<VersionInfoEntity>("/api/v2/app/base/check_version", std::move(request),
                                         defaultUserId());
}

ApiService::Result<ResultUserInfoEntity> ApiService::guestLogin() {
    return postSealed<ResultUserInfoEntity>("/api/v2/app/auth/login_guest", guestLoginRecord(),
                                            defaultUserId());
}

ApiService::Result<ResultUserInfoEntity> ApiService::accountLogin(ReqLoginEntity request) {
    return postSealed<ResultUserInfoEntity>("/api/v2/app/auth/login_account", std::move(request),
                                            defaultUserId());
}

ApiService::Result<ResultUserInfoEntity> ApiService::registerAccount(ReqRegisterEntity request) {
    return postSealed<ResultUserInfoEntity>("/api/v2/app/auth/reg_account", std::move(request),
                                            defaultUserId());
}

ApiService::Result<VerifyCodeEntity> ApiService::sendCode(ReqAuthCodeEntity request) {
    return postSealed<VerifyCodeEntity>("/api/v2/app/base/send_code", std::move(request),
                                        defaultUserId());
}

ApiService::Result<ResetPwdEntity> ApiService::resetPasswd(ReqResetPasswdEntity request) {
    return postSealed<ResetPwdEntity>("/api/v2/app/base/reset_passwd", std::move(request),
                                      defaultUserId());
}

ApiService::Result<ResultDevicesEntity> ApiService::getDeviceList(ReqDeviceListEntity request) {
    return postSealed<ResultDevicesEntity>("/api/v2/app/base/device_list", std::move(request),
                                           defaultUserId());
}

ApiService::Result<UserInfoEntity> ApiService::getUserInfo() {
    // These client calls send no body, so nothing is sealed.
    return client.post<UserInfoEntity>("/api/v2/app/client/sync_userinfo");
}

ApiService::Result<CheckUserEntity> ApiService::checkUser() {
    return client.post<CheckUserEntity>("/api/v2/app/client/check_user");
}

ApiService::Result<ResultAreaEntity> ApiService::getAreaList() {
    return client.post<ResultAreaEntity>("/api/v2/app/client/area_list");
}

ApiService::Result<Json> ApiService::reportPing(ReqReportPingEntity request) {
    // The node id is sent as its absolute value, so -42 goes out as 42; an absent id stays absent.
    if (request.nodeId)
        request.nodeId = qAbs(*request.nodeId);
    // kStoredId (0) makes the sealing use the signed-in user's stored id.
    return postSealed<Json>("/api/v2/app/client/report_ping", std::move(request), kStoredId);
}

ApiService::Result<ReqRemoveDeviceEntity> ApiService::removeDevice(ReqRemoveDeviceEntity request) {
    return postSealed<ReqRemoveDeviceEntity>("/api/v2/app/client/remove_device", std::move(request),
                                             kStoredId);
}

ApiService::Result<QString> ApiService::modifyPasswd(ReqModifyPwdEntity request) {
    return postSealed<QString>("/api/v2/app/client/modify_passwd", std::move(request), kStoredId);
}

ApiService::Result<ResultPayListEntity> ApiService::getPayList() {
    return client.post<ResultPayListEntity>("/api/v2/app/client/pay_list");
}

ApiService::Result<ResultPayRecordsEntity> ApiService::getPayRecords() {
    return client.post<ResultPayRecordsEntity>("/api/v2/app/client/pay_record");
}

ApiService::Result<PayInfoEntity> ApiService::pay(ReqPayInfoEntity request) {
    // configuredUrl throws before the post when no pay host is stored, so no request goes out.
    QString url = co_await configuredUrl(ConfiguredHost::Pay, "/api/payapi/v2/pay");
    co_return co_await postSealed<PayInfoEntity>(std::move(url), std::move(request), kStoredId);
}

ApiService::Result<qint64> ApiService::getOrderState(QString orderNo) {
    // The order number is appended unchanged as the last path segment. The state comes back over
    // GET as a plain integer.
    QString url =
        co_await configuredUrl(ConfiguredHost::Pay, "/api/payapi/v2/orderstate/" + orderNo);
    co_return co_await client.get<qint64>(std::move(url));
}

ApiService::Result<UploadFileEntity> ApiService::uploadFile(QString filePath, QString fileName) {
    // Upload calls go to the stored upload-log host. The file itself goes through the client's
    // uploadFile and is not sealed.
    QString url = co_await configuredUrl(ConfiguredHost::UploadLog, "/api/upload");
    co_return co_await client.uploadFile<UploadFileEntity>(std::move(url), std::move(filePath),
                                                           std::move(fileName));
}

ApiService::Result<Json> ApiService::uploadClientLog(ReqUploadLogEntity request) {
    QString url = co_await configuredUrl(ConfiguredHost::UploadLog, "/api/upload_client_log");
    co_return co_await postSealed<Json>(std::move(url), std::move(request), kStoredId);
}

ApiService::Result<Json> ApiService::tRecord(QStringList texts, QString n, qint64 userId) {
    // The texts are packed into one JSON array and sealed as a single string: the texts a and b
    // become the text ["a","b"].
    Json array = Json::array();
    for (const QString& text : texts)
        array.push_back(text.toStdString());
    const QString sealedText = QString::fromStdString(array.dump());
    // Sealed under the caller's userId, not the stored or default id.
    const TRecordEntity body = RequestSealing::sealedRecord(sealedText, userId, std::move(n));
    // An absolute URL on the telemetry host from the build settings, unlike the path-only URLs the
    // other calls pass.
    const QString url = BuildConfig::instance().telemetryHost + "/api/v2/t";
    return client.post<Json>(url, toJson(body));
}

// The pay and upload hosts come from the stored start-up configuration; without them there is
// nowhere to send, so the call fails before anything goes out.
QCoro::Task<QString> ApiService::configuredUrl(ConfiguredHost host, QString path) {
    const auto baseInfo = co_await SpUtil::instance().getBaseInfo();
    const bool pay = host == ConfiguredHost::Pay;
    const std::optional<QString> prefix =
        baseInfo ? (pay ? baseInfo->payUrl : baseInfo->uploadLogUrl) : std::nullopt;
    // Missing start-up info and a missing or empty host are treated alike: both log and throw
    // ApiException with code -1.
    if (!prefix || prefix->isEmpty()) {
        LoggerUtil::e(pay ? "The configuration has no payUrl"
                          : "The configuration has no uploadLogUrl");
        throw ApiException(-1, pay ? QStringLiteral("支付服务地址缺失")
                                   : QStringLiteral("上传服务地址缺失"));
    }
    // No separator is added: prefix P with path "/api/upload" gives P followed directly by
    // "/api/upload".
    co_return *prefix + path;
}
