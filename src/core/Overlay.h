#pragma once

#include <QString>

// The loading overlay that wraps every screen: one message at a time, a toast replaces a
// loading indicator that is still up.
class Overlay {
public:
    virtual ~Overlay() = default;

    virtual void showLoading(const QString& text) = 0;
    virtual void dismiss() = 0;
    virtual void showError(const QString& text) = 0;
    virtual void showToast(const QString& text) = 0;
};
