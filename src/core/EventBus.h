#pragma once

#include <QHash>
#include <QString>
#include <any>
#include <functional>
#include <memory>
#include <vector>

// In-process publish/subscribe between objects that hold no reference to each other.
// Delivery is synchronous on the sender's thread (the UI thread), newest handler first.
class EventBus {
public:
    using Handler = std::function<void(const std::any&)>;
    // Identifies one registration; never 0.
    using Token = quint64;

    EventBus() = default;
    EventBus(const EventBus&) = delete;
    EventBus& operator=(const EventBus&) = delete;

    static EventBus& instance();

    // Registers the handler; registering the same callable twice runs it twice.
    Token on(const QString& name, Handler handler);
    // Removes exactly the registration of the token; an unknown token changes nothing.
    void off(const QString& name, Token token);
    // Calls the handlers present when delivery starts, newest first. A handler removed during
    // the delivery is not called any more; an exception from a handler reaches the sender and
    // skips the handlers not yet called.
    void emit(const QString& name, const std::any& value = {});

private:
    struct Registration {
        Token token;
        Handler handler;
        bool removed = false;
    };
    using RegistrationList = std::vector<std::shared_ptr<Registration>>;

    QHash<QString, RegistrationList> _handlers;
    Token _lastToken = 0;
};

// Keeps one registration alive for the lifetime of its owner, so that a listener never
// leaves a handler behind that calls into a destroyed object.
class EventSubscription {
public:
    EventSubscription() = default;
    EventSubscription(const QString& name, EventBus::Handler handler,
                      EventBus& bus = EventBus::instance());
    EventSubscription(EventSubscription&& other) noexcept;
    EventSubscription& operator=(EventSubscription&& other) noexcept;
    EventSubscription(const EventSubscription&) = delete;
    EventSubscription& operator=(const EventSubscription&) = delete;
    ~EventSubscription();

    // Removes the registration now; later calls do nothing.
    void reset();
    bool isActive() const { return _bus != nullptr; }

private:
    EventBus* _bus = nullptr;
    QString _name;
    EventBus::Token _token = 0;
};
