/*
 * Exercises EventBus. on registers a handler under an event name and returns a Token, off removes
 * that one registration, and emit calls the registrations newest first with the value in a
 * std::any. The tests pin down duplicate registrations, and removals and additions made by a
 * handler during delivery. They also cover exceptions thrown by a handler, and EventSubscription,
 * which removes its handler when destroyed and hands that duty over when moved.
 */
#include "core/EventBus.h"

#include <QTest>
#include <stdexcept>

using Token = EventBus::Token;

class TestEventBus : public QObject {
    Q_OBJECT

private:
    static constexpr auto kEvent = "event_under_test";

    // The returned handler keeps calls by reference, so calls must outlive the bus. It logs
    // label:payload, with -1 for an empty std::any; any_cast<int> throws on any other payload
    // type, so these tests emit only ints.
    EventBus::Handler record(QStringList& calls, const QString& label) {
        return [&calls, label](const std::any& value) {
            const auto payload = value.has_value() ? std::any_cast<int>(value) : -1;
            calls << QStringLiteral("%1:%2").arg(label).arg(payload);
        };
    }

private Q_SLOTS:
    void deliversToRegistrations_data() {
        QTest::addColumn<QStringList>("registered");
        QTest::addColumn<QList<int>>("removedIndexes");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("nothing registered") << QStringList{} << QList<int>{} << QStringList{};
        QTest::newRow("newest first")
            << QStringList{"A", "B", "C"} << QList<int>{} << QStringList{"C:7", "B:7", "A:7"};
        QTest::newRow("same handler twice runs twice")
            << QStringList{"A", "A"} << QList<int>{} << QStringList{"A:7", "A:7"};
        // Removing token 0 takes out one of the two A registrations, so A still runs once.
        QTest::newRow("off removes one of two registrations")
            << QStringList{"A", "A"} << QList<int>{0} << QStringList{"A:7"};
        QTest::newRow("off of an unknown token changes nothing")
            << QStringList{"A", "B"} << QList<int>{-1} << QStringList{"B:7", "A:7"};
        QTest::newRow("off keeps the others in order")
            << QStringList{"A", "B", "C"} << QList<int>{1} << QStringList{"C:7", "A:7"};
    }

    void deliversToRegistrations() {
        QFETCH(QStringList, registered);
        QFETCH(QList<int>, removedIndexes);
        QFETCH(QStringList, expected);

        EventBus bus;
        QStringList calls;
        QList<Token> tokens;
        for (const auto& label : registered)
            tokens << bus.on(kEvent, record(calls, label));
        // A negative index passes the fixed Token(4242) rather than one taken from tokens.
        for (const int index : removedIndexes)
            bus.off(kEvent, index < 0 ? Token(4242) : tokens.at(index));

        bus.emit(kEvent, 7);

        QCOMPARE(calls, expected);
    }

    void absentValueStaysAbsent() {
        EventBus bus;
        QStringList calls;
        bus.on(kEvent, record(calls, "A"));
        bus.emit(kEvent);
        QCOMPARE(calls, QStringList{"A:-1"});
    }

    void changesDuringDeliveryAffectOnlyWhatIsStillDue() {
        EventBus bus;
        QStringList calls;
        Token older = 0;
        Token self = 0;
        older = bus.on(kEvent, record(calls, "older"));
        bus.on(kEvent, record(calls, "oldest-kept"));
        self = bus.on(kEvent, [&](const std::any&) {
            calls << "self";
            bus.off(kEvent, self);
            bus.off(kEvent, older);
            bus.on(kEvent, record(calls, "added"));
        });

        // Delivery runs self, oldest-kept, older. self removes itself and older and adds added, so
        // of the handlers still due only oldest-kept runs, and added first runs on the next emit.
        bus.emit(kEvent, 1);
        QCOMPARE(calls, (QStringList{"self", "oldest-kept:1"}));

        calls.clear();
        bus.emit(kEvent, 2);
        QCOMPARE(calls, (QStringList{"added:2", "oldest-kept:2"}));
    }

    void handlerExceptionReachesSenderAndSkipsTheRest() {
        EventBus bus;
        QStringList calls;
        bus.on(kEvent, record(calls, "older"));
        // Registered last, the throwing handler runs first, so the exception leaves emit before
        // older is called.
        bus.on(kEvent, [](const std::any&) { throw std::runtime_error("handler failed"); });

        QVERIFY_THROWS_EXCEPTION(std::runtime_error, bus.emit(kEvent, 1));
        QVERIFY(calls.isEmpty());
    }

    void subscriptionRemovesItsHandlerOnce() {
        EventBus bus;
        QStringList calls;
        bus.on(kEvent, record(calls, "other"));
        {
            EventSubscription subscription(kEvent, record(calls, "scoped"), bus);
            EventSubscription moved = std::move(subscription);
            QVERIFY(!subscription.isActive());
            QVERIFY(moved.isActive());
            // scoped is newer than other, so it runs first.
            bus.emit(kEvent, 1);
        }
        // Only the moved-to subscription removed scoped at the end of the block; other still runs.
        bus.emit(kEvent, 2);
        QCOMPARE(calls, (QStringList{"scoped:1", "other:1", "other:2"}));
    }
};

QTEST_GUILESS_MAIN(TestEventBus)
#include "test_event_bus.moc"
