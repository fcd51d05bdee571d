/*
 * These are the text parsers behind the lenient converter. A value that does not match its target
 * exactly is first turned into text and then parsed here. Integers try an exact literal and fall
 * back to a floating value truncated toward zero, while dates accept ISO text with either a 'T' or
 * a blank before the time.
 */
#include "model/JsonConvert.h"

#include <charconv>
#include <cmath>

Q_LOGGING_CATEGORY(lcJsonConvert, "zarnith.model.convert")

namespace {

// Optional sign, then decimal digits or "0x" and hexadecimal digits.
std::optional<qint64> parseIntegerLiteral(QStringView text) {
    bool negative = false;
    if (text.startsWith(u'+') || text.startsWith(u'-')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    int base = 10;
    if (text.startsWith(u"0x", Qt::CaseInsensitive)) {
        base = 16;
        text = text.mid(2);
    }
    const QByteArray digits = text.toLatin1();
    quint64 magnitude = 0;
    const auto [end, error] =
        std::from_chars(digits.constBegin(), digits.constEnd(), magnitude, base);
    // An empty string, trailing characters as in "12ab", or digits invalid for the base yield
    // nothing, so parseInt can still try the floating form.
    if (digits.isEmpty() || error != std::errc() || end != digits.constEnd())
        return std::nullopt;
    // A negative sign allows one more, so "-9223372036854775808" fits; 0 - magnitude wraps in
    // unsigned arithmetic before the cast.
    const quint64 limit = quint64(std::numeric_limits<qint64>::max()) + (negative ? 1 : 0);
    if (magnitude > limit)
        return std::nullopt;
    return negative ? qint64(0 - magnitude) : qint64(magnitude);
}

std::optional<double> parseFloating(QStringView text) {
    // from_chars rejects a leading '+', so one is stripped here, while "+-1" and "++1" still fail.
    if (text.startsWith(u'+')) {
        text = text.mid(1);
        if (text.startsWith(u'-') || text.startsWith(u'+'))
            return std::nullopt;
    }
    const QByteArray digits = text.toLatin1();
    double number = 0;
    const auto [end, error] = std::from_chars(digits.constBegin(), digits.constEnd(), number);
    if (digits.isEmpty() || error != std::errc() || end != digits.constEnd())
        return std::nullopt;
    return number;
}

qint64 truncateToInt(double number) {
    // Values at or beyond ±2^63 throw, and -2^63 itself passes. Truncation goes toward zero: 3.9
    // gives 3 and -3.9 gives -3.
    constexpr double bound = 9223372036854775808.0; // 2^63
    if (!std::isfinite(number) || number >= bound || number < -bound)
        throw std::out_of_range("number out of integer range: " + std::to_string(number));
    return qint64(std::trunc(number));
}

} // namespace

JsonConvert& JsonConvert::instance() {
    static JsonConvert converter;
    return converter;
}

QString JsonConvert::textOf(const Json& value) {
    if (value.is_string())
        return QString::fromStdString(value.get_ref<const std::string&>());
    // Invalid UTF-8 is replaced during the dump instead of throwing.
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::optional<qint64> JsonConvert::parseInt(const QString& text) {
    const QString trimmed = text.trimmed();
    if (auto integer = parseIntegerLiteral(trimmed))
        return integer;
    if (auto number = parseFloating(trimmed))
        return truncateToInt(*number);
    return std::nullopt;
}

double JsonConvert::parseDouble(const QString& text) {
    if (auto number = parseFloating(text.trimmed()))
        return *number;
    // convert catches this and logs it, leaving the target unset.
    throw std::invalid_argument("Invalid double: " + text.toStdString());
}

QDateTime JsonConvert::parseDateTime(const QString& text) {
    const QString trimmed = text.trimmed();
    QDateTime dateTime = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    if (!dateTime.isValid()) {
        // ISO 8601 also allows a blank between date and time.
        QString withSeparator = trimmed;
        const qsizetype blank = withSeparator.indexOf(u' ');
        // Only the first blank is replaced, and only when the text does not start with it.
        if (blank > 0)
            dateTime =
                QDateTime::fromString(withSeparator.replace(blank, 1, u'T'), Qt::ISODateWithMs);
    }
    if (!dateTime.isValid())
        throw std::invalid_argument("Invalid date format: " + text.toStdString());
    return dateTime;
}

void JsonConvert::debugLine(const QString& line) {
    qCDebug(lcJsonConvert).noquote() << line;
}
