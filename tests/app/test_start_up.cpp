/*
 * Tests the choice of Qt platform at start-up. PlatformPreference decides what value, if any,
 * QT_QPA_PLATFORM should get, given what the user already set there. PreferX11Platform writes that
 * choice into the process environment, which Qt reads when the application object is built. An
 * unset or empty variable gets "xcb;wayland", while any value the user set, with options or not,
 * is left alone. No application object is needed for this, hence the GUI-less main.
 */
#include "start_up.h"

#include <QtTest>

#include <cstdlib>
#include <optional>

// Which platform Qt is asked to try, decided before the application object exists.
class TestStartUp : public QObject {
    Q_OBJECT

private slots:
    void x11IsPreferredUnlessTheUserChose_data() {
        QTest::addColumn<std::optional<QByteArray>>("chosen");
        QTest::addColumn<QByteArray>("set");
        // An empty expected value means the variable is to be left as it is.
        QTest::newRow("unset") << std::optional<QByteArray>() << QByteArray("xcb;wayland");
        // Qt itself reads an empty variable as no choice.
        QTest::newRow("empty") << std::optional<QByteArray>("") << QByteArray("xcb;wayland");
        QTest::newRow("Wayland on purpose") << std::optional<QByteArray>("wayland") << QByteArray();
        QTest::newRow("X11") << std::optional<QByteArray>("xcb") << QByteArray();
        QTest::newRow("Wayland first, then X11")
            << std::optional<QByteArray>("wayland;xcb") << QByteArray();
        QTest::newRow("offscreen") << std::optional<QByteArray>("offscreen") << QByteArray();
        QTest::newRow("with options") << std::optional<QByteArray>("xcb:nograb") << QByteArray();
    }
    void x11IsPreferredUnlessTheUserChose() {
        QFETCH(std::optional<QByteArray>, chosen);
        QFETCH(QByteArray, set);
        // An absent row value is passed as a null pointer, which is what getenv gives for an unset
        // variable.
        QCOMPARE(
            QByteArray::fromStdString(PlatformPreference(chosen ? chosen->constData() : nullptr)),
            set);
    }

    // What the program's own environment holds afterwards, which is what Qt reads.
    void thePreferenceReachesTheEnvironment() {
        // Saved so the variable can be put back at the end of the test.
        const QByteArray saved = qgetenv("QT_QPA_PLATFORM");
        ::unsetenv("QT_QPA_PLATFORM");
        PreferX11Platform();
        QCOMPARE(qgetenv("QT_QPA_PLATFORM"), QByteArray("xcb;wayland"));
        ::setenv("QT_QPA_PLATFORM", "wayland", 1);
        PreferX11Platform();
        QCOMPARE(qgetenv("QT_QPA_PLATFORM"), QByteArray("wayland"));
        ::setenv("QT_QPA_PLATFORM", saved.constData(), 1);
    }
};

QTEST_GUILESS_MAIN(TestStartUp)
#include "test_start_up.moc"
