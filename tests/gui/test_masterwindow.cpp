#include <QTest>
class TestMasterwindow : public QObject {
    Q_OBJECT
};
QTEST_MAIN(TestMasterwindow)
#include "test_masterwindow.moc"
