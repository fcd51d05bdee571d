/*
 * Tracks whether the view model is disposed. dispose() sets the flag before it drops all
 * connections, so any later notifyListeners emits nothing.
 */
#include "core/BaseViewModel.h"

BaseViewModel::BaseViewModel(QObject* parent) : QObject(parent) {}

void BaseViewModel::notifyListeners() {
    if (!_disposed)
        Q_EMIT changed();
}

void BaseViewModel::dispose() {
    _disposed = true;
    disconnect();
}
