#pragma once

#include <string_view>

namespace zsvc {

// Account kinds as the client sends them in "regType".
constexpr int kRegTypeEmail = 1;
constexpr int kRegTypePhone = 2;

bool isPhoneAccount(std::string_view name);
bool isEmailAccount(std::string_view name);
bool isValidAccountName(std::string_view name, int regType);
bool isValidPassword(std::string_view password);

} // namespace zsvc
