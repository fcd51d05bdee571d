#pragma once

#include "ServiceContext.h"
#include "nodes/NodeServer.h"

#include <functional>

namespace zsvc {

// Admits tunnel users by the accounts in the store: guests with the fallback
// proxy password, accounts with their own; the device must still be bound
// and the membership running.
class StoreNodeAuthority : public NodeAuthority {
public:
    using NodeLookup = std::function<const Json*(int64_t nodeId)>;

    StoreNodeAuthority(const ServiceContext& ctx, NodeLookup findNode);
    AuthVerdict authenticate(const AuthRequest& request) override;

private:
    bool passwordMatches(const Account& account, const std::string& password) const;

    const ServiceContext& m_ctx;
    NodeLookup m_findNode;
};

} // namespace zsvc
