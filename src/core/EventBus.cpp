#include "core/EventBus.h"

#include <algorithm>
#include <utility>

EventBus& EventBus::instance() {
    static EventBus bus;
    return bus;
}

EventBus::Token EventBus::on(const QString& name, Handler handler) {
    const Token token = ++_lastToken;
    _handlers[name].push_back(
        std::make_shared<Registration>(Registration{token, std::move(handler)}));
    return token;
}

void EventBus::off(const QString& name, Token token) {
    const auto list = _handlers.find(name);
    if (list == _handlers.end())
        return;
    const auto found = std::find_if(list->begin(), list->end(),
                                    [token](const auto& entry) { return entry->token == token; });
    if (found == list->end())
        return;
    // A delivery in progress still holds the entry; the flag keeps it from being called.
    (*found)->removed = true;
    list->erase(found);
}

void EventBus::emit(const QString& name, const std::any& value) {
    const auto list = _handlers.constFind(name);
    if (list == _handlers.constEnd())
        return;
    // A snapshot: handlers added meanwhile wait for the next delivery, and each entry stays
    // alive while its handler runs even if it removes itself.
    const RegistrationList snapshot = *list;
    for (auto entry = snapshot.rbegin(); entry != snapshot.rend(); ++entry) {
        if (!(*entry)->removed)
            (*entry)->handler(value);
    }
}

EventSubscription::EventSubscription(const QString& name, EventBus::Handler handler, EventBus& bus)
    : _bus(&bus), _name(name), _token(bus.on(name, std::move(handler))) {}

EventSubscription::EventSubscription(EventSubscription&& other) noexcept
    : _bus(std::exchange(other._bus, nullptr)), _name(std::move(other._name)),
      _token(other._token) {}

EventSubscription& EventSubscription::operator=(EventSubscription&& other) noexcept {
    if (this != &other) {
        reset();
        _bus = std::exchange(other._bus, nullptr);
        _name = std::move(other._name);
        _token = other._token;
    }
    return *this;
}

EventSubscription::~EventSubscription() {
    reset();
}

void EventSubscription::reset() {
    if (_bus)
        std::exchange(_bus, nullptr)->off(_name, _token);
}
