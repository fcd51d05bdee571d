/*
 * Checks the shape of account names by regType (a phone or an email form) and the length of
 * passwords, counted in characters.
 */
#include "AccountRules.h"

#include <algorithm>
#include <cctype>

namespace zsvc {

namespace {

// Counts bytes that are not UTF-8 continuation bytes (10xxxxxx). "pässe" is 6 bytes but 5
// characters.
std::size_t characterCount(std::string_view utf8) {
    return static_cast<std::size_t>(
        std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

} // namespace

// 7 to 24 characters in all, including the '+', so 6 to 23 digits.
bool isPhoneAccount(std::string_view name) {
    // Area code with its plus sign directly followed by the number.
    return name.size() >= 7 && name.size() <= 24 && name[0] == '+' &&
           std::all_of(name.begin() + 1, name.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

bool isEmailAccount(std::string_view name) {
    const auto at = name.find('@');
    return name.size() <= 64 && at != std::string_view::npos && at > 0 &&
           name.find('@', at + 1) == std::string_view::npos &&
           name.find('.', at + 2) != std::string_view::npos && name.back() != '.' &&
           std::none_of(name.begin(), name.end(),
                        [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
}

// Any other regType, such as 0, is never valid.
bool isValidAccountName(std::string_view name, int regType) {
    return (regType == kRegTypePhone && isPhoneAccount(name)) ||
           (regType == kRegTypeEmail && isEmailAccount(name));
}

// 6 to 20 characters, however many bytes they take.
bool isValidPassword(std::string_view password) {
    const std::size_t n = characterCount(password);
    return n >= 6 && n <= 20;
}

} // namespace zsvc
