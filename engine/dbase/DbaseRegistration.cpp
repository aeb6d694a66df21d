#include "engine/dbase/DbaseDriver.h"

DbTypeRegistration DbaseDriver::Registration(Mode mode)
{
    DbTypeRegistration r;
    r.features = quint32(DbFeature::RenameFields) | quint32(DbFeature::Plans);
    r.family = CopyFamily::Dbase;
    if (mode == Mode::Folder) {
        r.typeName = QStringLiteral("dBASE Folder");
        r.location = DbLocation::Folder;
        r.progId = QStringLiteral("VODBEngine.DbaseFolderDriver");
        r.features |= quint32(DbFeature::RenameTable);
    } else {
        r.typeName = QStringLiteral("dBASE Table");
        r.location = DbLocation::File;
        r.fileFilter = QStringLiteral("dBASE tables (*.dbf);;All files (*)");
        r.progId = QStringLiteral("VODBEngine.DbaseTableDriver");
        r.features |= quint32(DbFeature::OneTable);
    }
    r.makeDriver = [mode] { return std::make_unique<DbaseDriver>(mode); };
    return r;
}
