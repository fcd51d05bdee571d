#pragma once

#include "ServiceConfig.h"

#include <functional>
#include <httplib.h>
#include <stdexcept>
#include <string>

namespace zsvc {

namespace ErrorCode {
constexpr int BadRequest = 2;
constexpr int Unreadable = 4;
constexpr int SessionInvalid = 5;
constexpr int AccountExists = 10;
constexpr int WrongCredentials = 11;
constexpr int WrongCode = 12;
constexpr int NoSuchAccount = 13;
constexpr int BadPassword = 14;
constexpr int BadAccountName = 15;
constexpr int GuestNotAllowed = 16;
constexpr int NoSuchDevice = 17;
constexpr int NoSuchPlan = 20;
constexpr int NoSuchPayType = 21;
constexpr int NoSuchOrder = 22;
constexpr int MissingFile = 30;
constexpr int NotFound = 404;
constexpr int Internal = 500;
constexpr int DeviceLimit = 769;
} // namespace ErrorCode

// A business failure; becomes the envelope {"code", "msg", "data"}.
class ApiError : public std::runtime_error {
public:
    ApiError(int code, const std::string& msg, Json data = nullptr)
        : std::runtime_error(msg), m_code(code), m_data(std::move(data)) {}
    int code() const { return m_code; }
    const Json& data() const { return m_data; }

private:
    int m_code;
    Json m_data;
};

Json envelope(int code, const std::string& msg, Json data);
void sendEnvelope(httplib::Response& res, int code, const std::string& msg, Json data = nullptr);

using JsonHandler = std::function<Json(const httplib::Request&)>;

// Runs a handler and answers with its data, or with the envelope of whatever
// it threw; nothing escapes to the HTTP layer.
httplib::Server::Handler enveloped(JsonHandler handler);

// Unknown paths, unreadable requests and stray exceptions still get an envelope.
void installEnvelopeFallbacks(httplib::Server& server);

} // namespace zsvc
