#include "engine/dbase/DbfFileNames.h"

namespace Dbf {

bool isDbfName(const QString &fileName)
{
    return fileName.size() > 4 && fileName.endsWith(QLatin1String(".dbf"), Qt::CaseInsensitive);
}

QString extLike(const QString &tableFile, const QString &ext)
{
    return tableFile.endsWith(QLatin1String(".DBF")) ? ext.toUpper() : ext;
}

const QStringList &companionExts()
{
    static const QStringList exts{QStringLiteral("dbt"), QStringLiteral("cpg")};
    return exts;
}

const QStringList &siblingExts()
{
    static const QStringList exts{QStringLiteral("dbt"), QStringLiteral("cpg"), QStringLiteral("shp"),
                                  QStringLiteral("shx"), QStringLiteral("prj"), QStringLiteral("qix"),
                                  QStringLiteral("sbn"), QStringLiteral("sbx"), QStringLiteral("qpj"),
                                  QStringLiteral("fix"), QStringLiteral("shp.xml")};
    return exts;
}

}
