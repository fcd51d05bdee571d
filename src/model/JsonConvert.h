#pragma once

#include "model/EntityList.h"
#include "model/Json.h"

#include <QDateTime>
#include <QList>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>
#include <any>
#include <functional>
#include <limits>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcJsonConvert)

template <class E> E fromJson(const Json& object);

// A wire record: a struct with a field table and its class name.
template <class T>
concept WireEntity = requires {
    T::fields();
    T::entityName;
};

template <class T> struct IsQList : std::false_type {};
template <class T> struct IsQList<QList<T>> : std::true_type {};
template <class T> constexpr bool isQList = IsQList<T>::value;

// A reader that yields the record as std::any; the caller knows the concrete type by name.
using EntityReader = std::function<std::any(const Json& object)>;

// The registry of record readers by class name, in registration order.
class JsonConvertClassCollection {
public:
    JsonConvertClassCollection();

    bool containsKey(const QString& name) const;
    // An empty function when no record of that name is registered.
    EntityReader reader(const QString& name) const;
    QStringList keys() const;

private:
    QList<std::pair<QString, EntityReader>> m_readers;
};

// Lenient conversion of decoded JSON values into typed values. Supported targets:
// QString ("String"), qint64 ("int"), double, bool, QDateTime ("DateTime"), Json ("Map",
// must be an object), every registered record, and QList of any of these.
class JsonConvert {
public:
    static JsonConvert& instance();

    JsonConvert(const JsonConvert&) = delete;
    JsonConvert& operator=(const JsonConvert&) = delete;

    const JsonConvertClassCollection& classCollection() const { return m_classes; }

    template <class T> static QString typeName();

    // Never throws: a value that cannot become a T yields nothing.
    template <class T> std::optional<T> convert(const Json& value) const;

    // Throws when the value cannot become a T; an unparsable "int" text yields nothing.
    template <class T> std::optional<T> _asT(const Json& value) const;

    // Reads an envelope's result; an array must hold objects only (otherwise throws).
    template <class M> std::optional<M> fromJsonAsT(const Json& value) const;

    // The list of records M stands for, read element by element; nothing when M is no
    // list of a registered record.
    template <class M> std::optional<M> _getListChildType(const Json& list) const;

private:
    JsonConvert() = default;

    template <class T> static std::optional<T> asExactly(const Json& value);
    template <class T> std::optional<T> listOf(const Json& value) const;

    static QString textOf(const Json& value);
    static std::optional<qint64> parseInt(const QString& text);
    static double parseDouble(const QString& text);
    static QDateTime parseDateTime(const QString& text);
    static void debugLine(const QString& line);

    JsonConvertClassCollection m_classes;
};

template <class T> QString JsonConvert::typeName() {
    if constexpr (std::is_same_v<T, QString>)
        return QStringLiteral("String");
    else if constexpr (std::is_same_v<T, qint64>)
        return QStringLiteral("int");
    else if constexpr (std::is_same_v<T, double>)
        return QStringLiteral("double");
    else if constexpr (std::is_same_v<T, bool>)
        return QStringLiteral("bool");
    else if constexpr (std::is_same_v<T, QDateTime>)
        return QStringLiteral("DateTime");
    else if constexpr (std::is_same_v<T, Json>)
        return QStringLiteral("Map");
    else if constexpr (isQList<T>)
        return QStringLiteral("List<%1>").arg(typeName<typename T::value_type>());
    else
        return QString::fromLatin1(T::entityName);
}

template <class T> std::optional<T> JsonConvert::asExactly(const Json& value) {
    if constexpr (std::is_same_v<T, QString>) {
        if (value.is_string())
            return QString::fromStdString(value.get_ref<const std::string&>());
    } else if constexpr (std::is_same_v<T, qint64>) {
        // Non-negative integers decode as unsigned; beyond qint64 they take the text route.
        if (value.is_number_integer() &&
            (!value.is_number_unsigned() ||
             value.get<quint64>() <= quint64(std::numeric_limits<qint64>::max())))
            return value.get<qint64>();
    } else if constexpr (std::is_same_v<T, double>) {
        if (value.is_number_float())
            return value.get<double>();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (value.is_boolean())
            return value.get<bool>();
    } else if constexpr (std::is_same_v<T, Json>) {
        if (value.is_object())
            return value;
    }
    return std::nullopt;
}

template <class T> std::optional<T> JsonConvert::convert(const Json& value) const {
    if (value.is_null())
        return std::nullopt;
    if (auto same = asExactly<T>(value))
        return same;
    try {
        return _asT<T>(value);
    } catch (const std::exception& error) {
        debugLine(QStringLiteral("asT<%1> %2").arg(typeName<T>(), QString::fromUtf8(error.what())));
    } catch (...) {
        debugLine(QStringLiteral("asT<%1> unknown error").arg(typeName<T>()));
    }
    return std::nullopt;
}

template <class T> std::optional<T> JsonConvert::_asT(const Json& value) const {
    if constexpr (std::is_same_v<T, QString>) {
        return textOf(value);
    } else if constexpr (std::is_same_v<T, qint64>) {
        return parseInt(textOf(value));
    } else if constexpr (std::is_same_v<T, double>) {
        return parseDouble(textOf(value));
    } else if constexpr (std::is_same_v<T, QDateTime>) {
        return parseDateTime(textOf(value));
    } else if constexpr (std::is_same_v<T, bool>) {
        const QString text = textOf(value);
        return text == QLatin1String("1") || text == QLatin1String("true");
    } else if constexpr (std::is_same_v<T, Json>) {
        if (!value.is_object())
            throw JsonReadError("expected a JSON object, got " + std::string(value.type_name()));
        return value;
    } else if constexpr (isQList<T>) {
        return listOf<T>(value);
    } else {
        static_assert(WireEntity<T> && isRegisteredEntity<T>, "no conversion for this type");
        return fromJson<T>(value);
    }
}

template <class T> std::optional<T> JsonConvert::listOf(const Json& value) const {
    if (!value.is_array())
        throw JsonReadError(typeName<T>().toStdString() + " expected a JSON array, got " +
                            value.type_name());
    T list;
    list.reserve(qsizetype(value.size()));
    for (const Json& element : value) {
        auto item = convert<typename T::value_type>(element);
        if (!item)
            throw JsonReadError(typeName<T>().toStdString() + " holds an unreadable element " +
                                element.dump(-1, ' ', false, Json::error_handler_t::replace));
        list.append(std::move(*item));
    }
    return list;
}

template <class M> std::optional<M> JsonConvert::fromJsonAsT(const Json& value) const {
    if constexpr (std::is_same_v<M, Json>) {
        return value;
    } else {
        if (!value.is_array())
            return convert<M>(value);
        for (const Json& element : value) {
            if (!element.is_object())
                throw JsonReadError("a result list may hold JSON objects only");
        }
        return _getListChildType<M>(value);
    }
}

template <class M> std::optional<M> JsonConvert::_getListChildType(const Json& list) const {
    // The first registered record E with QList<E> == M; in C++ that is M's own element type.
    if constexpr (isQList<M>) {
        using E = typename M::value_type;
        if constexpr (WireEntity<E>) {
            if constexpr (isRegisteredEntity<E>) {
                M entities;
                entities.reserve(qsizetype(list.size()));
                for (const Json& element : list)
                    entities.append(fromJson<E>(element));
                return entities;
            }
        }
    }
    debugLine(typeName<M>() + QStringLiteral(" not found"));
    return std::nullopt;
}
