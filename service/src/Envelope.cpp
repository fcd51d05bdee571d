/*
 * Turns handler results and failures into the single {code, msg, data} reply shape. enveloped
 * wraps each route handler: success becomes code 0, an ApiError keeps its own code and data, a
 * JSON access error becomes BadRequest and any other std::exception becomes Internal.
 * installEnvelopeFallbacks covers what httplib itself rejects or lets escape.
 */
#include "Envelope.h"

#include <iostream>

namespace zsvc {

namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";

// Logs the real cause to stderr but sends the client only the generic Internal message.
void sendInternalError(httplib::Response& res, const char* what) {
    std::cerr << "zarnith-service: request failed: " << what << '\n';
    sendEnvelope(res, ErrorCode::Internal, "服务器内部错误");
}

} // namespace

Json envelope(int code, const std::string& msg, Json data) {
    Json j;
    j["code"] = code;
    j["msg"] = msg;
    j["data"] = std::move(data);
    return j;
}

void sendEnvelope(httplib::Response& res, int code, const std::string& msg, Json data) {
    res.set_content(envelope(code, msg, std::move(data)).dump(), kJsonType);
}

httplib::Server::Handler enveloped(JsonHandler handler) {
    return [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
        try {
            sendEnvelope(res, 0, "success", handler(req));
        } catch (const ApiError& e) {
            sendEnvelope(res, e.code(), e.what(), e.data());
        } catch (const Json::exception&) {
            sendEnvelope(res, ErrorCode::BadRequest, "请求参数错误");
        } catch (const std::exception& e) {
            sendInternalError(res, e.what());
        }
    };
}

void installEnvelopeFallbacks(httplib::Server& server) {
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // A body that is already set is kept as it is and not replaced by the fallback envelope.
        if (!res.body.empty()) {
            return;
        }
        if (res.status == 404) {
            sendEnvelope(res, ErrorCode::NotFound, "接口不存在");
        } else {
            // Other statuses reuse the HTTP status as the envelope code, so 400 gives code 400.
            sendEnvelope(res, res.status, "请求无效");
        }
    });
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
            // The status is forced to 200, so the failure reaches the client only as the
            // envelope's code 500.
            res.status = 200;
            try {
                std::rethrow_exception(ep);
            } catch (const std::exception& e) {
                sendInternalError(res, e.what());
            } catch (...) {
                sendInternalError(res, "unknown");
            }
        });
}

} // namespace zsvc
