/*
 * Decides whether a tunnel user may connect to a node. It checks the account store, then the node
 * description from the lookup callback, then the session store, in a fixed order; the first failed
 * check picks the verdict.
 */
#include "StoreNodeAuthority.h"

#include "Crypto.h"

namespace zsvc {

namespace {

// The nodeStatus value treated as full; a node without the field defaults to 0 and is admitted.
constexpr int kNodeStatusFull = 3;

} // namespace

StoreNodeAuthority::StoreNodeAuthority(const ServiceContext& ctx, NodeLookup findNode)
    : m_ctx(ctx), m_findNode(std::move(findNode)) {}

bool StoreNodeAuthority::passwordMatches(const Account& account,
                                         const std::string& password) const {
    // Guests share the configured proxy password, compared in constant time; other accounts are
    // checked against their stored password hash.
    return account.isGuest ? equalsConstantTime(password, m_ctx.config.guestProxyPassword)
                           : verifyPassword(password, account.passwordHash);
}

AuthVerdict StoreNodeAuthority::authenticate(const AuthRequest& request) {
    try {
        const auto account = m_ctx.accounts.byName(request.userName);
        if (!account || !passwordMatches(*account, request.password)) {
            return AuthVerdict::AuthRefused;
        }
        const Json* node = m_findNode(request.nodeId);
        // A missing node, a full node and a node-disabled account all give NodeRefused, and this
        // is checked before membership, so an expired account on a full node gets NodeRefused.
        if (!node || node->value("nodeStatus", 0) == kNodeStatusFull || account->disableNode == 1) {
            return AuthVerdict::NodeRefused;
        }
        if (account->vipExpire <= ServiceContext::now()) {
            return AuthVerdict::MembershipUsedUp;
        }
        // request.deviceId is looked up as the device's macId, so a device removed from the
        // account is refused from then on.
        if (!m_ctx.sessions.device(account->id, request.deviceId)) {
            return AuthVerdict::SignedInElsewhere;
        }
        return AuthVerdict::Ok;
    } catch (const std::exception&) {
        // A store failure must not take the node thread down; refuse instead.
        return AuthVerdict::AuthRefused;
    }
}

} // namespace zsvc
