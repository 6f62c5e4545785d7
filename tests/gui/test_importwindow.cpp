#include <QTest>
class TestImportwindow : public QObject {
    Q_OBJECT
};
QTEST_MAIN(TestImportwindow)
#include "test_importwindow.moc"
