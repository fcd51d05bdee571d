#pragma once

#include "PortControl.h"
#include "ServiceContext.h"

#include <httplib.h>

namespace zsvc {

// Test and demo controls under "/dev/", answered only on loopback and only
// with the configured token in "X-Dev-Token".
void registerDevControls(httplib::Server& service, const ServiceContext& ctx, PortControl& ports);

} // namespace zsvc
