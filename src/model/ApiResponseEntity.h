#pragma once

#include "model/Entity.h"

// The envelope of every backend answer: "code", "msg" and "data" read as T.
// ApiResponseEntity<Json> is the untyped result: it keeps any data value unchanged.
template <class T> struct ApiResponseEntity {
    std::optional<T> data;

    // Throws JsonReadError when the body is no object or a data array holds non-objects.
    static ApiResponseEntity fromJson(const Json& object);

    bool hasCode() const { return m_code.isSet(); }
    bool hasMsg() const { return m_msg.isSet(); }
    // Both throw std::logic_error when the answer did not carry them.
    qint64 code() const { return m_code.value(); }
    QString msg() const { return m_msg.value(); }

private:
    static std::optional<T> readData(const Json& value);

    Required<qint64> m_code;
    Required<QString> m_msg;
};

template <class T> ApiResponseEntity<T> ApiResponseEntity<T>::fromJson(const Json& object) {
    if (!object.is_object())
        throw JsonReadError(std::string("response envelope expected a JSON object, got ") +
                            object.type_name());
    const JsonConvert& converter = JsonConvert::instance();
    ApiResponseEntity envelope;
    if (const auto code = object.find("code"); code != object.end()) {
        if (auto value = converter.convert<qint64>(*code))
            envelope.m_code = *value;
    }
    if (const auto msg = object.find("msg"); msg != object.end()) {
        if (auto value = converter.convert<QString>(*msg))
            envelope.m_msg = *value;
    }
    if (const auto data = object.find("data"); data != object.end())
        envelope.data = readData(*data);
    return envelope;
}

template <class T> std::optional<T> ApiResponseEntity<T>::readData(const Json& value) {
    const JsonConvert& converter = JsonConvert::instance();
    if (value.is_array())
        return converter.fromJsonAsT<T>(value);
    if constexpr (std::is_same_v<T, Json>) {
        if (value.is_null())
            return std::nullopt;
        return value;
    } else {
        return converter.convert<T>(value);
    }
}
