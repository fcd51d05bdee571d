#pragma once

#include <QString>

class Overlay;

// Short toasts on the application's loading overlay.
class ToastUtils {
public:
    // Set once at start-up; nullptr detaches it again when the overlay goes away.
    static void setOverlay(Overlay* overlay);
    // The overlay every wrapper of user-visible work shows on; nullptr when there is none.
    static Overlay* overlay();
    // An empty text shows nothing.
    static void showToast(const QString& text);
};
