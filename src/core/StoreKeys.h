#pragma once

#include <QString>

// Every key of the settings store. Most are the text form of a StoreKeys value;
// four are plain words kept for compatibility with stored data.
namespace StoreKeys {

inline constexpr auto token = "token";
inline constexpr auto userid = "userid";
inline constexpr auto username = "username";
inline constexpr auto regType = "regType";
inline constexpr auto proxyMode = "StoreKeys.proxyMode";
inline constexpr auto socialMode = "StoreKeys.socialMode";
inline constexpr auto password = "StoreKeys.password";
inline constexpr auto userInfo = "StoreKeys.userInfo";
inline constexpr auto baseInfo = "StoreKeys.baseInfo";
inline constexpr auto versionInfo = "StoreKeys.versionInfo";

// Secrets whose values the store keeps sealed on disk.
bool isProtected(const QString& key);

} // namespace StoreKeys
