/*
 * Implements the account endpoints that need no session: guest and password sign-in, registration,
 * sending verification codes, password reset and listing an account's devices. Each handler reads
 * its fields from a sealed body opened with the configured default user id, validates them and
 * throws ApiError on any rejection. All three sign-in paths end in completeSignIn, which enforces
 * the device limit, binds the device and issues a token through the session store. Codes are saved
 * by sendCode and used up by requireCode during registration or reset, keyed by user name and
 * purpose.
 */
#include "AccountRules.h"
#include "Crypto.h"
#include "Endpoints.h"
#include "Entities.h"
#include "Envelope.h"
#include "RequestReader.h"

namespace zsvc {

namespace {

// Purpose values stored with each code; sendCode accepts only these two, and registration and
// reset each consume only codes saved for their own purpose.
constexpr int kCodeForRegistration = 0;
constexpr int kCodeForReset = 1;
// Compared with the client's userType in sendCode; any other value is treated as email.
constexpr int kUserTypePhone = 1;
constexpr std::size_t kCodeDigits = 6;

// Missing fields default to empty text or 0, so a device without a machine id can still sign in.
Device deviceIdentity(const Fields& f) {
    Device d;
    d.macId = f.text("macId").value_or("");
    d.devName = f.text("devName").value_or("");
    d.ostype = f.integer("ostype").value_or(0);
    d.appVer = f.text("appVer").value_or("");
    return d;
}

// Binds the device (signing out `removeId` first when asked) and issues a token.
Json completeSignIn(const ServiceContext& ctx, const Account& account, Device identity,
                    int64_t removeId, const std::string& clientIp) {
    // Removal comes before the limit check, so a client at the limit can free a slot in the same
    // request.
    if (removeId != 0) {
        ctx.sessions.remove(account.id, removeId);
    }
    // A machine id already bound to this account doesn't count as new, so signing in again from it
    // never hits the limit. E.g. with deviceLimit 3 and three bound devices, a fourth machine id
    // is refused with the bound devices in the error payload.
    if (!ctx.sessions.device(account.id, identity.macId)) {
        const auto bound = ctx.sessions.devices(account.id);
        if (static_cast<int>(bound.size()) >= ctx.config.deviceLimit) {
            throw ApiError(ErrorCode::DeviceLimit, "登录设备已达上限", devicesJson(bound));
        }
    }
    identity.accountId = account.id;
    const Device device = ctx.sessions.bind(identity);
    const int64_t now = ServiceContext::now();
    // Token expiry is absolute: now plus tokenLifetimeSeconds.
    const std::string token =
        ctx.sessions.issueToken(account.id, device.id, now + ctx.config.tokenLifetimeSeconds);
    return resultUserInfoJson(token, userInfoJson(account, ctx.config.deviceLimit, clientIp, now));
}

void requireValidPassword(const std::string& password) {
    if (!isValidPassword(password)) {
        throw ApiError(ErrorCode::BadPassword, "请输入6-20位密码");
    }
}

void requireCode(const ServiceContext& ctx, const std::string& userName, int usedFor,
                 const std::string& code) {
    // An empty code is refused without touching the store; expired and wrong codes give the same
    // error.
    if (code.empty() || !ctx.accounts.consumeCode(userName, usedFor, code, ServiceContext::now())) {
        throw ApiError(ErrorCode::WrongCode, "验证码错误或已过期");
    }
}

// Reads enableMobileCode or enableEMailCode from baseInfo; a missing flag counts as 0, so a code
// is required only when the flag is set to 1.
bool registrationNeedsCode(const ServiceContext& ctx, int regType) {
    const char* flag = regType == kRegTypePhone ? "enableMobileCode" : "enableEMailCode";
    return ctx.config.baseInfo.value(flag, 0) == 1;
}

Json loginGuest(const ServiceContext& ctx, const httplib::Request& req, const Fields& f) {
    const Device identity = deviceIdentity(f);
    const int64_t canalId = f.integer("canalId").value_or(0);
    // Without a machine id there is nothing to find the guest by again: a fresh one each time.
    auto account =
        identity.macId.empty() ? std::nullopt : ctx.accounts.guestByMachine(identity.macId);
    if (!account) {
        // The trial membership ends guestTrialSeconds after now.
        account = ctx.accounts.createGuest(
            identity.macId, ServiceContext::now() + ctx.config.guestTrialSeconds, canalId);
    }
    return completeSignIn(ctx, *account, identity, 0, req.remote_addr);
}

Json loginAccount(const ServiceContext& ctx, const httplib::Request& req, const Fields& f) {
    const auto account = ctx.accounts.byName(f.requiredText("userName"));
    const std::string password = f.requiredText("passwd");
    // Unknown names, guest accounts and wrong passwords all give the same error, so the answer
    // doesn't tell them apart.
    if (!account || account->isGuest || !verifyPassword(password, account->passwordHash)) {
        throw ApiError(ErrorCode::WrongCredentials, "账号或密码错误");
    }
    // removeId defaults to 0, which completeSignIn treats as nothing to remove.
    return completeSignIn(ctx, *account, deviceIdentity(f), f.integer("removeId").value_or(0),
                          req.remote_addr);
}

Json registerAccount(const ServiceContext& ctx, const httplib::Request& req, const Fields& f) {
    const std::string userName = f.requiredText("userName");
    const int regType = static_cast<int>(f.requiredInteger("regType"));
    const std::string password = f.requiredText("passwd");
    // Format, password rules and existence are checked before the code, so a code is consumed only
    // when everything else has passed.
    if (!isValidAccountName(userName, regType)) {
        throw ApiError(ErrorCode::BadAccountName, "账号格式不正确");
    }
    requireValidPassword(password);
    if (ctx.accounts.byName(userName)) {
        throw ApiError(ErrorCode::AccountExists, "该账号已注册");
    }
    if (registrationNeedsCode(ctx, regType)) {
        requireCode(ctx, userName, kCodeForRegistration, f.text("vcode").value_or(""));
    }
    // A new account gets registerGiftSeconds of membership from now.
    const Account account = ctx.accounts.create(
        {userName, regType, hashPassword(password),
         ServiceContext::now() + ctx.config.registerGiftSeconds, f.integer("canalId").value_or(0)});
    return completeSignIn(ctx, account, deviceIdentity(f), 0, req.remote_addr);
}

Json sendCode(const ServiceContext& ctx, const httplib::Request&, const Fields& f) {
    const std::string userName = f.requiredText("userName");
    const int usedFor = static_cast<int>(f.requiredInteger("usedfor"));
    const int regType =
        f.requiredInteger("userType") == kUserTypePhone ? kRegTypePhone : kRegTypeEmail;
    // An unknown purpose is reported with the same account-name error.
    if (!isValidAccountName(userName, regType) ||
        (usedFor != kCodeForRegistration && usedFor != kCodeForReset)) {
        throw ApiError(ErrorCode::BadAccountName, "账号格式不正确");
    }
    // Registration codes need a free name; reset codes need an existing one.
    const bool exists = ctx.accounts.byName(userName).has_value();
    if (usedFor == kCodeForRegistration && exists) {
        throw ApiError(ErrorCode::AccountExists, "该账号已注册");
    }
    if (usedFor == kCodeForReset && !exists) {
        throw ApiError(ErrorCode::NoSuchAccount, "账号不存在");
    }
    // A fresh kCodeDigits-digit code expires codeLifetimeSeconds from now and replaces nothing in
    // the answer.
    ctx.accounts.saveCode(userName, usedFor, randomDigits(kCodeDigits),
                          ServiceContext::now() + ctx.config.codeLifetimeSeconds);
    // The code travels by mail or text message only, never in the answer.
    Json j;
    // The answer keeps a verifyCode key with an empty value.
    j["verifyCode"] = "";
    return j;
}

Json resetPassword(const ServiceContext& ctx, const httplib::Request&, const Fields& f) {
    const std::string userName = f.requiredText("recvName");
    const std::string password = f.requiredText("newPasswd");
    requireValidPassword(password);
    const auto account = ctx.accounts.byName(userName);
    // Guest accounts have no password to reset and are treated as missing.
    if (!account || account->isGuest) {
        throw ApiError(ErrorCode::NoSuchAccount, "账号不存在");
    }
    // The code is checked only after the account is found, so a reset for an unknown name never
    // consumes a code.
    requireCode(ctx, userName, kCodeForReset, f.requiredText("vcode"));
    ctx.accounts.setPasswordHash(account->id, hashPassword(password));
    Json j;
    j["recvName"] = userName;
    return j;
}

// No session is required: any caller who knows the user name gets that account's bound devices.
Json deviceList(const ServiceContext& ctx, const httplib::Request&, const Fields& f) {
    const auto account = ctx.accounts.byName(f.requiredText("userName"));
    if (!account) {
        throw ApiError(ErrorCode::NoSuchAccount, "账号不存在");
    }
    return devicesJson(ctx.sessions.devices(account->id));
}

using AuthHandler = Json (*)(const ServiceContext&, const httplib::Request&, const Fields&);

} // namespace

void registerAuthEndpoints(httplib::Server& api, const ServiceContext& ctx) {
    // Wraps each handler so its body is opened as a sealed record keyed by defaultUserId and
    // handed over as Fields; ctx is captured by reference and must outlive the server.
    const auto sealedWithDefaultId = [&ctx](AuthHandler handler) {
        return enveloped([&ctx, handler](const httplib::Request& req) {
            const SealedRecord sealed = openSealedBody(req.body, {ctx.config.defaultUserId});
            return handler(ctx, req, Fields(sealed.record));
        });
    };
    api.Post("/api/v2/app/auth/login_guest", sealedWithDefaultId(loginGuest));
    api.Post("/api/v2/app/auth/login_account", sealedWithDefaultId(loginAccount));
    api.Post("/api/v2/app/auth/reg_account", sealedWithDefaultId(registerAccount));
    api.Post("/api/v2/app/base/send_code", sealedWithDefaultId(sendCode));
    api.Post("/api/v2/app/base/reset_passwd", sealedWithDefaultId(resetPassword));
    api.Post("/api/v2/app/base/device_list", sealedWithDefaultId(deviceList));
}

} // namespace zsvc
