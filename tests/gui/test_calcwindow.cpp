#include <QTest>
class TestCalcwindow : public QObject {
    Q_OBJECT
};
QTEST_MAIN(TestCalcwindow)
#include "test_calcwindow.moc"
