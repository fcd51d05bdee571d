#pragma once

#include "api/RequestClient.h"
#include "api/RequestSealing.h"
#include "model/Entities.h"

#include <QCoroTask>
#include <QStringList>
#include <optional>

class DeviceInfo;

// One operation per backend endpoint: each knows its path, method, body sealing and answer
// type, so screens never build URLs or bodies.
class ApiService {
public:
    static ApiService& instance();
    ApiService(RequestClient& client, DeviceInfo& device);

    template <class T> using Result = QCoro::Task<std::optional<T>>;

    Result<BaseInfoEntity> getBaseInfo();
    Result<VersionInfoEntity> checkVersion(ReqVersionEntity request);
    Result<ResultUserInfoEntity> guestLogin();
    Result<ResultUserInfoEntity> accountLogin(ReqLoginEntity request);
    // "register" is a C++ keyword.
    Result<ResultUserInfoEntity> registerAccount(ReqRegisterEntity request);
    Result<VerifyCodeEntity> sendCode(ReqAuthCodeEntity request);
    Result<ResetPwdEntity> resetPasswd(ReqResetPasswdEntity request);
    Result<ResultDevicesEntity> getDeviceList(ReqDeviceListEntity request);
    Result<UserInfoEntity> getUserInfo();
    Result<CheckUserEntity> checkUser();
    Result<ResultAreaEntity> getAreaList();
    Result<Json> reportPing(ReqReportPingEntity request);
    Result<ReqRemoveDeviceEntity> removeDevice(ReqRemoveDeviceEntity request);
    Result<QString> modifyPasswd(ReqModifyPwdEntity request);
    Result<ResultPayListEntity> getPayList();
    Result<ResultPayRecordsEntity> getPayRecords();
    Result<PayInfoEntity> pay(ReqPayInfoEntity request);
    Result<qint64> getOrderState(QString orderNo);
    Result<UploadFileEntity> uploadFile(QString filePath, QString fileName);
    Result<Json> uploadClientLog(ReqUploadLogEntity request);
    // Telemetry: the texts sealed under exactly the given user id, with n sent in the clear.
    Result<Json> tRecord(QStringList texts, QString n, qint64 userId);

    // The record guestLogin sends, from this machine's facts.
    ReqLoginEntity guestLoginRecord() const;

private:
    enum class ConfiguredHost { Pay, UploadLog };

    // 0 seals with the stored id (default id as fallback).
    template <class T, class E> Result<T> postSealed(QString path, E record, qint64 userId) {
        const TRecordEntity body =
            co_await RequestSealing::_encodeEntity(std::move(record), userId);
        co_return co_await client.post<T>(std::move(path), toJson(body));
    }
    QCoro::Task<QString> configuredUrl(ConfiguredHost host, QString path);

    RequestClient& client;
    DeviceInfo& device;
};
