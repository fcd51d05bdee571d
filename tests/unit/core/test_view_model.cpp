/*
 * Checks BaseViewModel through SampleViewModel, whose setter goes through assign. A write that
 * changes the value is expected to emit both titleChanged and changed, and an equal write emits
 * nothing. After dispose, neither setters nor notifyListeners emit.
 */
#include "core/BaseViewModel.h"

#include <QSignalSpy>
#include <QTest>

namespace {

class SampleViewModel : public BaseViewModel {
    Q_OBJECT
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)

public:
    QString title() const { return _title; }
    void setTitle(const QString& title) { assign(_title, title, &SampleViewModel::titleChanged); }

Q_SIGNALS:
    void titleChanged();

private:
    QString _title;
};

} // namespace

class TestViewModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void notifiesOnlyRealChanges() {
        SampleViewModel model;
        QSignalSpy changed(&model, &BaseViewModel::changed);
        QSignalSpy titleChanged(&model, &SampleViewModel::titleChanged);

        model.setTitle("会员");
        // Writing the same value again must stay silent, so each spy counts 1.
        model.setTitle("会员");

        QCOMPARE(model.title(), QString("会员"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(titleChanged.count(), 1);
    }

    // Late results of requests reach view models whose screen has closed.
    void disposedModelIgnoresUpdates() {
        SampleViewModel model;
        QSignalSpy changed(&model, &BaseViewModel::changed);
        int listenerCalls = 0;
        // A plain listener on titleChanged covers the per-property signal, not just changed.
        connect(&model, &SampleViewModel::titleChanged, this, [&] { ++listenerCalls; });

        model.dispose();
        model.setTitle("late");
        model.notifyListeners();

        QVERIFY(model.isDisposed());
        QCOMPARE(changed.count(), 0);
        QCOMPARE(listenerCalls, 0);
    }
};

QTEST_GUILESS_MAIN(TestViewModel)
#include "test_view_model.moc"
