/*
 * Request helpers shared by the handlers: the current time in Unix seconds, and lookups of the
 * session behind a request's token header.
 */
#include "ServiceContext.h"

#include "Envelope.h"
#include "RequestReader.h"

#include <ctime>

namespace zsvc {

int64_t ServiceContext::now() {
    return static_cast<int64_t>(std::time(nullptr));
}

// An unknown or expired token and a session whose account no longer exists both give the same
// SessionInvalid error.
SignedIn ServiceContext::requireSignedIn(const httplib::Request& req) const {
    const auto owner = sessions.resolve(headerToken(req), now());
    if (owner) {
        if (auto account = accounts.byId(owner->accountId)) {
            return {*account, *owner};
        }
    }
    throw ApiError(ErrorCode::SessionInvalid, "登录已失效，请重新登录");
}

// The signed-in account id, when there is one, comes before the configured default user id, so the
// list has one or two entries.
std::vector<int64_t> ServiceContext::storedIdCandidates(const httplib::Request& req) const {
    std::vector<int64_t> ids;
    if (const auto owner = sessions.resolve(headerToken(req), now())) {
        ids.push_back(owner->accountId);
    }
    ids.push_back(config.defaultUserId);
    return ids;
}

} // namespace zsvc
