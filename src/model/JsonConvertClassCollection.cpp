/*
 * Maps the entityName of each type in RegisteredEntities to a reader that turns a Json object into
 * that entity wrapped in std::any. Lookups scan the list in order.
 */
#include "model/Entities.h"

namespace {

template <class... Es>
QList<std::pair<QString, EntityReader>> readersOf(EntityTypeList<Es...> /*entities*/) {
    return {{QString::fromLatin1(Es::entityName),
             [](const Json& object) -> std::any { return fromJson<Es>(object); }}...};
}

} // namespace

JsonConvertClassCollection::JsonConvertClassCollection()
    : m_readers(readersOf(RegisteredEntities{})) {}

bool JsonConvertClassCollection::containsKey(const QString& name) const {
    return bool(reader(name));
}

// The first key that matches wins, so a duplicate entityName hides later readers. An unknown name
// returns a value-initialised reader, which containsKey treats as false.
EntityReader JsonConvertClassCollection::reader(const QString& name) const {
    for (const auto& [key, read] : m_readers) {
        if (key == name)
            return read;
    }
    return {};
}

QStringList JsonConvertClassCollection::keys() const {
    QStringList names;
    for (const auto& entry : m_readers)
        names.append(entry.first);
    return names;
}
