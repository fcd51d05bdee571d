#pragma once

// Names of every event sent over the EventBus, with the payload each one carries.
namespace Events {

// qint64: the number of the attempt that just began.
inline constexpr auto connectionAttemptChanged = "connection_attempt_changed";
// No payload.
inline constexpr auto appExiting = "event_app_exiting";
// QList<NodeInfoEntity>: extra game-mode nodes taken from the catch-all game area.
inline constexpr auto gameOtherList = "event_game_other_list";
// No payload.
inline constexpr auto goHomePage = "event_go_home_page";
// No payload.
inline constexpr auto goLoginPage = "event_go_login_page";
// No payload.
inline constexpr auto goNodesPage = "event_go_nodes_page";
// No payload.
inline constexpr auto goPurchasePage = "event_go_purchase_page";
// UserInfoEntity: the newly signed-in user.
inline constexpr auto logout = "event_logout";
// ConnectionEvent, with a message when the user should see one.
inline constexpr auto openConnectFail = "event_open_connect_fail";
// ConnectionEvent.
inline constexpr auto openConnectSuccess = "event_open_connect_success";
// No payload.
inline constexpr auto refreshDuration = "event_refresh_duration";
// No payload.
inline constexpr auto refreshRechargeList = "event_refresh_recharge_list";
// String-keyed map: "attempt" (qint64), "selectNode" (NodeInfoEntity), "selectGroupIndex".
inline constexpr auto switchNode = "event_switch_node";
// ConnectionEvent.
inline constexpr auto switchProxyBuilt = "event_switch_proxy_built";
// ConnectionEvent.
inline constexpr auto switchingProxy = "event_switching_proxy";
// No payload.
inline constexpr auto toRealName = "event_to_real_name";
// No payload.
inline constexpr auto toRecharge = "event_to_recharge";
// UserInfoEntity.
inline constexpr auto userInfo = "event_user_info";

} // namespace Events
