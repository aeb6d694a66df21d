// Known offences for the layering check; never compiled.
#include "dbdef/DBDefClass.h"
#  include "app/MainMod.h"
#include <QGuiApplication>
#include <QMessageBox>
