#pragma once

#include "api/HttpUtils.h"
#include "core/BaseViewModel.h"
#include "model/Entities.h"
#include "nodes/BestNodeSelector.h"

#include <QCoroTask>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// What the home screen shows and the connection state its flows share. The selection state
// (failover order, extra game nodes, pending latency report) lives in the node selector.
class HomePageVM : public BaseViewModel {
    Q_OBJECT
    Q_PROPERTY(
        int countdownCount READ countdownCount WRITE setCountdownCount NOTIFY countdownCountChanged)
    Q_PROPERTY(int proxyMode READ proxyMode WRITE setProxyMode NOTIFY proxyModeChanged)

public:
    // The backend calls this view model makes.
    struct Backend {
        std::function<QCoro::Task<std::optional<ResultAreaEntity>>()> getAreaList;
        std::function<QCoro::Task<>(ReqReportPingEntity)> reportPing;

        static Backend service();
    };
    using AreaListHandler = std::function<void(const ResultAreaEntity&)>;

    static constexpr std::chrono::milliseconds kReportRetryDelay{1000};

    explicit HomePageVM(BestNodeSelector::AttemptCheck isCurrentAttempt,
                        Backend backend = Backend::service(),
                        BestNodeSelector::Probe probe = &PingBatchRunner::pingNodeEndToEnd,
                        QObject* parent = nullptr);

    int countdownCount() const { return _countdownCount; }
    void setCountdownCount(int percent);
    int proxyMode() const { return _proxyMode; }
    void setProxyMode(int mode);

    // The last fetched area list, shared with running selections (they write node scores).
    std::shared_ptr<ResultAreaEntity> areaList() const { return _areaList; }
    void setAreaList(ResultAreaEntity areaList);

    BestNodeSelector& selector() { return *_selector; }
    QList<PingModelEntity>& rankedCandidates() { return _selector->rankedCandidates; }
    QList<NodeInfoEntity>& extraGameNodes() { return _selector->extraGameNodes; }
    std::optional<ReqReportPingEntity>& pendingPingReport() { return _selector->pendingPingReport; }

    // Fetches the area list without the loading overlay. A present result is stored, then
    // handed to onSuccess; a failure goes to onError; an absent result calls neither.
    QCoro::Task<> getAreaList(AreaListHandler onSuccess, HttpUtils::ErrorHandler onError);
    // Sends the pending latency report; a failed send is retried once after the retry delay.
    QCoro::Task<> reportPing();
    void setReportRetryDelay(std::chrono::milliseconds delay) { _reportRetryDelay = delay; }

Q_SIGNALS:
    void countdownCountChanged();
    void proxyModeChanged();

private:
    Backend _backend;
    BestNodeSelector* _selector;
    std::shared_ptr<ResultAreaEntity> _areaList;
    int _countdownCount = 0;
    int _proxyMode = 0;
    std::chrono::milliseconds _reportRetryDelay = kReportRetryDelay;
};
