/*
 * Marks only the token and password keys as protected; every other key is not.
 */
#include "core/StoreKeys.h"

bool StoreKeys::isProtected(const QString& key) {
    return key == QLatin1String(token) || key == QLatin1String(password);
}
