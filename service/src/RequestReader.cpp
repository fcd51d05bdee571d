/*
 * Parses and checks request bodies; every failure is thrown as an ApiError for enveloped to
 * answer. parseObject accepts only a JSON object. openSealedBody reads the data field and tries
 * each candidate user id until one unseals it to JSON. Fields gives typed access to a record's
 * values, either optional or required.
 */
#include "RequestReader.h"

#include "Envelope.h"
#include "Sealing.h"

namespace zsvc {

namespace {

[[noreturn]] void badField(const char* key) {
    throw ApiError(ErrorCode::BadRequest, std::string("请求参数错误：") + key);
}

} // namespace

Json parseObject(const std::string& body) {
    // Parsing with exceptions off yields a discarded value instead of throwing, so malformed JSON
    // and non-object JSON share one error.
    Json j = Json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        throw ApiError(ErrorCode::BadRequest, "请求格式错误");
    }
    return j;
}

SealedRecord openSealedBody(const std::string& body, const std::vector<int64_t>& userIds) {
    const Json envelope = parseObject(body);
    const Fields fields(envelope);
    const std::string data = fields.requiredText("data");
    SealedRecord sealed;
    // n is optional and is kept as empty text when absent.
    sealed.n = fields.text("n").value_or("");
    for (int64_t id : userIds) {
        // Ids are tried in the given order, and the first one that unseals the data wins.
        if (auto plain = openSealed(data, id)) {
            Json record = Json::parse(*plain, nullptr, false);
            if (record.is_discarded()) {
                // Once an id unseals the data but the text is not JSON, the search stops and
                // reports Unreadable rather than trying later ids.
                break;
            }
            sealed.record = std::move(record);
            sealed.sealedWith = id;
            return sealed;
        }
    }
    throw ApiError(ErrorCode::Unreadable, "数据解密失败");
}

Fields::Fields(const Json& record) : m_record(record) {
    if (!m_record.is_object()) {
        throw ApiError(ErrorCode::BadRequest, "请求格式错误");
    }
}

std::optional<std::string> Fields::text(const char* key) const {
    const auto it = m_record.find(key);
    // A missing key and an explicit null both read as absent. A present value of the wrong type,
    // such as 5 for a text field, is a BadRequest naming the key.
    if (it == m_record.end() || it->is_null()) {
        return std::nullopt;
    }
    if (!it->is_string()) {
        badField(key);
    }
    return it->get<std::string>();
}

std::optional<int64_t> Fields::integer(const char* key) const {
    const auto it = m_record.find(key);
    if (it == m_record.end() || it->is_null()) {
        return std::nullopt;
    }
    // Only JSON integers pass; a float such as 3.0 is rejected.
    if (!it->is_number_integer()) {
        badField(key);
    }
    return it->get<int64_t>();
}

std::string Fields::requiredText(const char* key) const {
    if (auto value = text(key)) {
        return *value;
    }
    // badField never returns, so no return statement is needed after it.
    badField(key);
}

int64_t Fields::requiredInteger(const char* key) const {
    if (auto value = integer(key)) {
        return *value;
    }
    badField(key);
}

std::string headerToken(const httplib::Request& req) {
    return req.get_header_value("token");
}

} // namespace zsvc
