#pragma once

#include "ServiceContext.h"

#include <httplib.h>

namespace zsvc {

// API servers (every base URL serves the same catalogue).
void registerBaseEndpoints(httplib::Server& api, const ServiceContext& ctx);
void registerAuthEndpoints(httplib::Server& api, const ServiceContext& ctx);
void registerClientEndpoints(httplib::Server& api, const ServiceContext& ctx);
void registerPlanEndpoints(httplib::Server& api, const ServiceContext& ctx);

// The extra server behind payUrl, uploadLogUrl, the telemetry host and rule downloads.
void registerRuleFileEndpoints(httplib::Server& service, const ServiceContext& ctx);
void registerPaymentEndpoints(httplib::Server& service, const ServiceContext& ctx);
void registerUploadEndpoints(httplib::Server& service, const ServiceContext& ctx);

} // namespace zsvc
