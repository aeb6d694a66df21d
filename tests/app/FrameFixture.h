#pragma once

// What every test of the main window starts from and leaves behind: no
// windows, no open database, the user's settings empty, scripted prompts
// and a temporary folder.

#include "app/MDIMain.h"
#include "app/Main.h"
#include "ui/MainMod.h"
#include "dbdef/DBDefClass.h"
#include "engine/DbTypeCatalog.h"
#include "seam/Forms.h"
#include "tests/support/ScriptedPrompts.h"
#include "ui/Help.h"
#include "ui/frmGetDBType.h"

#include <QApplication>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

inline QSettings userSettings()
{
    return QSettings(QSettings::UserScope, QStringLiteral("Vantrel Systems"), QStringLiteral("Orbisk"));
}

inline QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class FrameFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        QApplication::setQuitOnLastWindowClosed(false);
        userSettings().clear();
        ASSERT_TRUE(tmp.isValid());
    }

    void TearDown() override
    {
        Forms::unloadAll();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        MainMod::DbDef.reset();
        MainMod::CurDbDir.clear();
        MainMod::EditorShown = false;
        if (QWidget *help = Help::Window())
            help->close();
        userSettings().clear();
    }

    MDIMain *start()
    {
        Main();
        MDIMain *frame = Forms::find<MDIMain>();
        EXPECT_NE(frame, nullptr);
        return frame;
    }

    // The type chooser answers with this type.
    void chooseType(const QString &typeName)
    {
        int row = -1;
        for (int i = 1; i <= MainMod::DbTypes->Count(); ++i)
            if (MainMod::DbTypes->Item(i)->TypeName() == typeName)
                row = i - 1;
        ASSERT_GE(row, 0) << typeName.toStdString();
        prompts->onModal([row](QWidget *w) {
            auto *d = qobject_cast<frmGetDBType *>(w);
            ASSERT_NE(d, nullptr) << "the type chooser comes first";
            d->lstDBTypes->setCurrentRow(row);
            d->OKButton->click();
        });
    }

    ScriptedPromptsScope prompts;
    QTemporaryDir tmp;
};
