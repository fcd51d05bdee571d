#pragma once

// The one generic reader and writer of wire records. A record is a plain struct of
// std::optional (or Required) fields that declares its class name and its field table:
//
//   struct NodeInfoEntity {
//       std::optional<qint64> nodeId{};   // braces keep designated initialisers warning-free
//       ...
//       static constexpr const char* entityName = "NodeInfoEntity";
//       static constexpr auto fields() {
//           using E = NodeInfoEntity;
//           return std::tuple{ENTITY_FIELD(E, nodeId), ...};
//       }
//   };
//
// The table order is the key order on the wire; the field name is the JSON key.
// Include "model/Entities.h" to use a record: it brings every record and this header.

#include "model/JsonConvert.h"

#include <stdexcept>
#include <tuple>

// A field that has no value until set; reading it unset is an error (std::logic_error).
// The readers leave it unset when the key is missing or unconvertible, and the writer
// refuses to write a record with an unset required field.
template <class T> class Required {
public:
    using value_type = T;

    Required() = default;
    Required(T value) : m_value(std::move(value)) {}

    bool isSet() const { return m_value.has_value(); }
    const T& value() const {
        if (!m_value)
            throw std::logic_error("required field read before it was set");
        return *m_value;
    }

    bool operator==(const Required&) const = default;

private:
    std::optional<T> m_value;
};

template <class E, class M> struct EntityField {
    const char* key;
    M E::*member;
};

template <class E, class M> constexpr EntityField<E, M> entityField(const char* key, M E::*member) {
    return {key, member};
}

// Keeps each JSON key spelled exactly like its field.
#define ENTITY_FIELD(E, name) entityField(#name, &E::name)

// Records that the backend only ever sends opt out of the writer with a specialisation.
template <class E> constexpr bool hasWriter = true;

namespace entity_detail {

template <class T> Json toJsonValue(const T& value);

template <class T> Json toJsonValue(const std::optional<T>& value) {
    return value ? toJsonValue(*value) : Json(nullptr);
}

template <class T> Json toJsonValue(const Required<T>& value) {
    return toJsonValue(value.value());
}

template <class E, class M>
void readField(E& entity, const Json& object, const EntityField<E, M>& field) {
    using T = typename M::value_type;
    const auto found = object.find(field.key);
    if (found == object.end() || found->is_null())
        return;
    const JsonConvert& converter = JsonConvert::instance();
    // A broken list breaks the whole record; any other field just stays unset.
    if constexpr (isQList<T>)
        entity.*field.member = *converter._asT<T>(*found);
    else if (auto value = converter.convert<T>(*found))
        entity.*field.member = std::move(*value);
}

} // namespace entity_detail

template <class E> E fromJson(const Json& object) {
    if (!object.is_object())
        throw JsonReadError(std::string(E::entityName) + " expected a JSON object, got " +
                            object.type_name());
    E entity;
    std::apply(
        [&](const auto&... field) { (entity_detail::readField(entity, object, field), ...); },
        E::fields());
    return entity;
}

template <class E>
requires hasWriter<E> Json toJson(const E& entity) {
    Json object = Json::object();
    std::apply(
        [&](const auto&... field) {
            ((object[field.key] = entity_detail::toJsonValue(entity.*field.member)), ...);
        },
        E::fields());
    return object;
}

template <class E>
requires hasWriter<E> QString toJsonText(const E& entity) {
    return QString::fromStdString(
        toJson(entity).dump(-1, ' ', false, Json::error_handler_t::replace));
}

template <class T> Json entity_detail::toJsonValue(const T& value) {
    if constexpr (std::is_same_v<T, QString>) {
        return value.toStdString();
    } else if constexpr (isQList<T>) {
        Json array = Json::array();
        for (const auto& element : value)
            array.push_back(toJsonValue(element));
        return array;
    } else if constexpr (WireEntity<T>) {
        return toJson(value);
    } else {
        static_assert(std::is_arithmetic_v<T>, "no JSON form for this field type");
        return value;
    }
}
