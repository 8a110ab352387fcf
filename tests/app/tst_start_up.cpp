// SPDX-License-Identifier: Apache-2.0
#include "start_up.h"

#include <QtTest>

#include <cstdlib>
#include <optional>

// Which platform Qt is asked to try, decided before the application object exists.
class TestStartUp : public QObject {
    Q_OBJECT

private slots:
    // Each row gives QT_QPA_PLATFORM's value (nullopt when unset), DISPLAY's value, and what
    // PlatformPreference must return; an empty result means nothing is written and the user's
    // choice stands.
    void x11IsPreferredUnlessTheUserChose_data() {
        QTest::addColumn<std::optional<QByteArray>>("chosen");
        QTest::addColumn<std::optional<QByteArray>>("display");
        QTest::addColumn<QByteArray>("set");
        using V = std::optional<QByteArray>;
        // none stands for an unset variable, and x for a DISPLAY that names an X server.
        const V none, x(":0");
        QTest::newRow("unset, an X server") << none << x << QByteArray("xcb;wayland");
        // Qt itself reads an empty variable as no choice.
        QTest::newRow("empty, an X server") << V("") << x << QByteArray("xcb;wayland");
        // With no X display, Wayland is tried first, but xcb stays in the list as a fallback.
        QTest::newRow("unset, no X server") << none << none << QByteArray("wayland;xcb");
        // An empty DISPLAY counts as no X server, just like an unset one.
        QTest::newRow("unset, DISPLAY empty") << none << V("") << QByteArray("wayland;xcb");
        QTest::newRow("Wayland on purpose") << V("wayland") << x << QByteArray();
        QTest::newRow("X11") << V("xcb") << none << QByteArray();
        QTest::newRow("Wayland first, then X11") << V("wayland;xcb") << x << QByteArray();
        QTest::newRow("offscreen") << V("offscreen") << x << QByteArray();
        // Any non-empty choice is left alone, even one that names xcb with options.
        QTest::newRow("with options") << V("xcb:nograb") << x << QByteArray();
    }
    // A nullopt is passed as a null pointer, which is how getenv reports an unset variable.
    void x11IsPreferredUnlessTheUserChose() {
        QFETCH(std::optional<QByteArray>, chosen);
        QFETCH(std::optional<QByteArray>, display);
        QFETCH(QByteArray, set);
        QCOMPARE(
            QByteArray::fromStdString(PlatformPreference(chosen ? chosen->constData() : nullptr,
                                                         display ? display->constData() : nullptr)),
            set);
    }

    // What the program's own environment holds afterwards, which is what Qt reads.
    void thePreferenceReachesTheEnvironment() {
        // Both variables are saved first and written back at the end of the test.
        const QByteArray saved = qgetenv("QT_QPA_PLATFORM"), display = qgetenv("DISPLAY");
        ::setenv("DISPLAY", ":0", 1);
        ::unsetenv("QT_QPA_PLATFORM");
        // With DISPLAY set and nothing chosen, the call writes the X11-first list.
        PreferX11Platform();
        QCOMPARE(qgetenv("QT_QPA_PLATFORM"), QByteArray("xcb;wayland"));
        ::setenv("QT_QPA_PLATFORM", "wayland", 1);
        // A second call, with the user's choice already in place, must leave that choice
        // unchanged.
        PreferX11Platform();
        QCOMPARE(qgetenv("QT_QPA_PLATFORM"), QByteArray("wayland"));
        ::setenv("QT_QPA_PLATFORM", saved.constData(), 1);
        ::setenv("DISPLAY", display.constData(), 1);
    }
};

// QTEST_GUILESS_MAIN builds only a QCoreApplication, so no platform plugin is loaded while these
// variables are changed.
QTEST_GUILESS_MAIN(TestStartUp)
#include "tst_start_up.moc"
