/*
 * Checks that ToastUtils::showToast passes non-empty text to the overlay set with setOverlay as
 * one showToast call, and drops empty text. RecordingOverlay logs each overlay call with a prefix
 * so the whole sequence can be compared.
 */
#include "core/Overlay.h"
#include "core/ToastUtils.h"

#include <QTest>

namespace {

class RecordingOverlay : public Overlay {
public:
    void showLoading(const QString& text) override { shown << "loading:" + text; }
    void dismiss() override { shown << "dismiss"; }
    void showError(const QString& text) override { shown << "error:" + text; }
    void showToast(const QString& text) override { shown << "toast:" + text; }

    QStringList shown;
};

} // namespace

class TestToast : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Clears the static overlay after each test function, so it never points at a destroyed
    // RecordingOverlay.
    void cleanup() { ToastUtils::setOverlay(nullptr); }

    void showsNonEmptyTexts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("text") << "网络异常" << QStringList{"toast:网络异常"};
        QTest::newRow("empty") << "" << QStringList{};
    }

    void showsNonEmptyTexts() {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);

        RecordingOverlay overlay;
        ToastUtils::setOverlay(&overlay);
        ToastUtils::showToast(text);

        QCOMPARE(overlay.shown, expected);
    }
};

QTEST_GUILESS_MAIN(TestToast)
#include "test_toast.moc"
