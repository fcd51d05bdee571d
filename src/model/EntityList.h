/*
 * This file declares every record by name only and gathers them into one type list, which the
 * converter checks at compile time. Nested records and list elements are accepted only if they
 * appear here, and forward declarations are enough because the check compares types without
 * needing them complete.
 */
#pragma once

#include <type_traits>

struct AreaInfoEntity;
struct BaseInfoEntity;
struct CheckUserEntity;
struct CityCodeEntity;
struct DeviceInfoEntity;
struct DnsInfoEntity;
struct DnsInfoQuestion;
struct DnsInfoAnswer;
struct GiveRecordEntity;
struct MessageEntity;
struct NodeInfoEntity;
struct PayInfoEntity;
struct PayItemEntity;
struct PayRecordEntity;
struct PayTypeEntity;
struct PingModelEntity;
struct ProxyVerEntity;
struct ReqAuthCodeEntity;
struct ReqDeviceListEntity;
struct ReqLoginEntity;
struct ReqModifyPwdEntity;
struct ReqOrderStateEntity;
struct ReqPageEntity;
struct ReqPayInfoEntity;
struct ReqQueryRealNameEntity;
struct ReqRealNameEntity;
struct ReqReferrerEntity;
struct ReqRegisterEntity;
struct ReqRemoveDeviceEntity;
struct ReqReportPingEntity;
struct ReqResetPasswdEntity;
struct ReqUploadLogEntity;
struct ReqVersionEntity;
struct ResetPwdEntity;
struct ReslutRemoveDeviceEntity;
struct ResultAreaEntity;
struct ResultDevicesEntity;
struct ResultGiveRecordEntity;
struct ResultMessageEntity;
struct ResultPayListEntity;
struct ResultPayRecordsEntity;
struct ResultQueryChildEntity;
struct ResultRealNameEntity;
struct ResultUserInfoEntity;
struct TRecordEntity;
struct UploadFileEntity;
struct UserInfoEntity;
struct VerifyCodeEntity;
struct VersionInfoEntity;

// The list holds no data; it only carries the type pack that listContains unpacks.
template <class... Es> struct EntityTypeList {};

// Every record the converter can read by name, in registry order. The response
// envelope is deliberately absent: it is generic over its result type.
using RegisteredEntities = EntityTypeList<
    AreaInfoEntity, BaseInfoEntity, CheckUserEntity, CityCodeEntity, DeviceInfoEntity,
    DnsInfoEntity, DnsInfoQuestion, DnsInfoAnswer, GiveRecordEntity, MessageEntity, NodeInfoEntity,
    PayInfoEntity, PayItemEntity, PayRecordEntity, PayTypeEntity, PingModelEntity, ProxyVerEntity,
    ReqAuthCodeEntity, ReqDeviceListEntity, ReqLoginEntity, ReqModifyPwdEntity, ReqOrderStateEntity,
    ReqPageEntity, ReqPayInfoEntity, ReqQueryRealNameEntity, ReqRealNameEntity, ReqReferrerEntity,
    ReqRegisterEntity, ReqRemoveDeviceEntity, ReqReportPingEntity, ReqResetPasswdEntity,
    ReqUploadLogEntity, ReqVersionEntity, ResetPwdEntity, ReslutRemoveDeviceEntity,
    ResultAreaEntity, ResultDevicesEntity, ResultGiveRecordEntity, ResultMessageEntity,
    ResultPayListEntity, ResultPayRecordsEntity, ResultQueryChildEntity, ResultRealNameEntity,
    ResultUserInfoEntity, TRecordEntity, UploadFileEntity, UserInfoEntity, VerifyCodeEntity,
    VersionInfoEntity>;

// A fold over the pack that is true when E is identical to any member. NodeInfoEntity gives true,
// and ApiResponseEntity<Json> gives false.
template <class E, class... Es> constexpr bool listContains(EntityTypeList<Es...>) {
    return (std::is_same_v<E, Es> || ...);
}

// _asT static_asserts on this for nested records, and _getListChildType skips a list whose element
// type fails it, logging "not found".
template <class E> constexpr bool isRegisteredEntity = listContains<E>(RegisteredEntities{});
