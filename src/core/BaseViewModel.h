#pragma once

#include <QObject>
#include <utility>

// Base of every screen's view model. Results of requests and engine calls may arrive after the
// screen closed; once disposed, the view model drops such late updates without error.
class BaseViewModel : public QObject {
    Q_OBJECT

public:
    explicit BaseViewModel(QObject* parent = nullptr);

    // Emits changed() unless disposed.
    void notifyListeners();
    // Marks the view model disposed and releases every listener. Overrides stop their timers
    // and subscriptions, then call this.
    virtual void dispose();
    bool isDisposed() const { return _disposed; }

Q_SIGNALS:
    void changed();

protected:
    // For property setters: stores the value and, when it differs and the view model is alive,
    // emits the property's own notify signal and notifyListeners(). Returns whether it changed.
    template <class Owner, class T, class V>
    bool assign(T& field, V&& value, void (Owner::*notify)()) {
        if (field == value)
            return false;
        field = std::forward<V>(value);
        if (!_disposed) {
            Q_EMIT(static_cast<Owner*>(this)->*notify)();
            notifyListeners();
        }
        return true;
    }

private:
    bool _disposed = false;
};
