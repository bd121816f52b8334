// placeholder
#include <QtTest>
class TestDiscService : public QObject { Q_OBJECT };
QTEST_MAIN(TestDiscService)
#include "tst_discservice.moc"
