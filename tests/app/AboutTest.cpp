// The About box: its texts, closing it, and the System Info button.
#include "app/frmAbout.h"
#include "tests/support/ScriptedPrompts.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

namespace {
// Where the machine-wide settings of an organisation and application live.
QString systemFile(const QString &organisation, const QString &application)
{
    return QSettings(QSettings::SystemScope, organisation, application).fileName();
}

void writeFile(const QString &path, const QByteArray &text, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
    f.close();
    if (executable)
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
}

// Every file below the system settings folder with its contents.
QMap<QString, QByteArray> snapshot(const QString &root)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        QFile f(p);
        if (f.open(QIODevice::ReadOnly))
            out.insert(p, f.readAll());
    }
    return out;
}

bool waitForFile(const QString &path)
{
    for (int i = 0; i < 100 && !QFileInfo::exists(path); ++i)
        QThread::msleep(50);
    return QFileInfo::exists(path);
}

class AboutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        infoFile_ = systemFile(QStringLiteral("Microsoft"), QStringLiteral("Shared Tools"));
        locationFile_ = systemFile(QStringLiteral("Microsoft"), QStringLiteral("Shared Tools Location"));
        QFile::remove(infoFile_);
        QFile::remove(locationFile_);
    }
    void TearDown() override
    {
        Forms::unloadAll();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QFile::remove(infoFile_);
        QFile::remove(locationFile_);
    }
    // A program that leaves a marker file when it runs.
    QString program(const QString &path)
    {
        writeFile(path, "#!/bin/sh\ntouch '" + marker().toLocal8Bit() + "'\n", true);
        return path;
    }
    QString marker() const { return tmp_.filePath(QStringLiteral("started")); }

    ScriptedPromptsScope prompts;
    QTemporaryDir tmp_;
    QString infoFile_;
    QString locationFile_;
};
}

TEST(AboutVersion, MinorHasTwoDigitsAndRevisionThree)
{
    EXPECT_EQ(frmAbout::VersionText(3, 4, 56), "Version 3.04.056");
    EXPECT_EQ(frmAbout::VersionText(1, 0, 5), "Version 1.00.005");
    EXPECT_EQ(frmAbout::VersionText(2, 123, 4567), "Version 2.123.4567");
}

TEST_F(AboutTest, ShowsTitleVersionCopyrightAndPictures)
{
    auto *about = Forms::get<frmAbout>();
    EXPECT_EQ(about->lblTitle->text(), "Database Manager");
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Version \\d+\\.\\d\\d+\\.\\d\\d\\d+$"))
                    .match(about->lblVersion->text())
                    .hasMatch())
        << about->lblVersion->text().toStdString();
    EXPECT_TRUE(about->lblCopyright->text().startsWith("Copyright")) << about->lblCopyright->text().toStdString();
    EXPECT_TRUE(about->lblBeta->text().isEmpty());
    EXPECT_EQ(about->lblTitle->font().family(), "Arial");
    EXPECT_FALSE(about->imgLogo->pixmap().isNull());
    EXPECT_FALSE(about->picIcon->pixmap().isNull());
    EXPECT_EQ(about->cmdOK->text(), "OK");
    EXPECT_EQ(about->cmdSysInfo->text(), "&System Info...");
}

TEST_F(AboutTest, OkAndAClickOnTheLogoClose)
{
    auto *about = Forms::get<frmAbout>();
    about->show();
    about->cmdOK->click();
    EXPECT_EQ(Forms::find<frmAbout>(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    about = Forms::get<frmAbout>();
    about->show();
    QTest::mouseClick(about->imgLogo, Qt::LeftButton);
    EXPECT_EQ(Forms::find<frmAbout>(), nullptr);
}

TEST_F(AboutTest, SystemInfoWithoutSettingsSaysItIsUnavailable)
{
    const QString root = QFileInfo(infoFile_).absolutePath();
    const auto before = snapshot(root);
    Forms::get<frmAbout>()->cmdSysInfo->click();
    ASSERT_EQ(prompts->messages().size(), 1);
    EXPECT_EQ(prompts->lastMessage().text, "System Information Is Unavailable At This Time");
    EXPECT_EQ(prompts->lastMessage().title, Prompts::appTitle());
    EXPECT_NE(Forms::find<frmAbout>(), nullptr) << "the window stays open";
    EXPECT_EQ(snapshot(root), before) << "reading creates no settings";
}

TEST_F(AboutTest, SystemInfoStartsTheProgramOfThePathSetting)
{
    writeFile(infoFile_, "[MSINFO]\nPATH=" + program(tmp_.filePath("msinfo")).toLocal8Bit() + "\n");
    const auto before = snapshot(QFileInfo(infoFile_).absolutePath());
    Forms::get<frmAbout>()->cmdSysInfo_Click();
    EXPECT_TRUE(waitForFile(marker()));
    EXPECT_TRUE(prompts->messages().isEmpty());
    EXPECT_EQ(snapshot(QFileInfo(infoFile_).absolutePath()), before) << "settings are only read";
}

TEST_F(AboutTest, SystemInfoFallsBackToTheProgramInTheLocationFolder)
{
    QDir(tmp_.path()).mkdir("tools");
    program(tmp_.filePath("tools/MSINFO32.EXE"));
    writeFile(locationFile_, "MSINFO=" + tmp_.filePath("tools").toLocal8Bit() + "\n");
    Forms::get<frmAbout>()->cmdSysInfo_Click();
    EXPECT_TRUE(waitForFile(marker()));
    EXPECT_TRUE(prompts->messages().isEmpty());
}

TEST_F(AboutTest, SystemInfoWithMissingOrBrokenProgramSaysItIsUnavailable)
{
    // A location folder without the program.
    writeFile(locationFile_, "MSINFO=" + tmp_.path().toLocal8Bit() + "\n");
    Forms::get<frmAbout>()->cmdSysInfo_Click();
    // A path to nothing.
    writeFile(infoFile_, "[MSINFO]\nPATH=" + tmp_.filePath("nothing-here").toLocal8Bit() + "\n");
    Forms::get<frmAbout>()->cmdSysInfo_Click();
    ASSERT_EQ(prompts->messages().size(), 2);
    for (const auto &m : prompts->messages())
        EXPECT_EQ(m.text, "System Information Is Unavailable At This Time");
    EXPECT_FALSE(QFileInfo::exists(marker()));
}

TEST_F(AboutTest, GetKeyValueReadsOnlyTheLocalMachine)
{
    writeFile(infoFile_, "[MSINFO]\nPATH=/opt/info\nCOUNT=42\n");
    QString v = QStringLiteral("old");
    EXPECT_TRUE(frmAbout::GetKeyValue(frmAbout::HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Shared Tools\\MSINFO",
                                      "PATH", v));
    EXPECT_EQ(v, "/opt/info");
    EXPECT_TRUE(frmAbout::GetKeyValue(frmAbout::HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Shared Tools\\MSINFO",
                                      "COUNT", v));
    EXPECT_EQ(v, "42");
    EXPECT_FALSE(frmAbout::GetKeyValue(frmAbout::HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Shared Tools\\MSINFO",
                                       "MISSING", v));
    EXPECT_EQ(v, "");
    EXPECT_FALSE(frmAbout::GetKeyValue(0x80000001u, "SOFTWARE\\Microsoft\\Shared Tools\\MSINFO", "PATH", v));
}
