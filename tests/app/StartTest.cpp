// Starting the editor where no window can be shown.
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

namespace {
struct EditorRun {
    int exitCode = -1;
    QString err;
};

EditorRun runEditor(const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VODB_BIN_DIR "/vodbeditor"), {});
    EditorRun r;
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

QProcessEnvironment withoutDisplay()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    return env;
}
}

TEST(Start, WithoutADisplaySaysSoInOneSentenceNamingXvfbRun)
{
    const EditorRun r = runEditor(withoutDisplay());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("xvfb-run")) << r.err.toStdString();
    EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
}

TEST(Start, WithADisplayThatCannotBeReachedSaysTheSameWithoutQtsDump)
{
    QProcessEnvironment env = withoutDisplay();
    env.insert("DISPLAY", ":7391");
    env.insert("XAUTHORITY", "/nonexistent");
    const EditorRun r = runEditor(env);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("xvfb-run")) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("plugin")) << r.err.toStdString();
    EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
}
