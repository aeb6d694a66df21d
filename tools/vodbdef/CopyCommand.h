#pragma once

#include "engine/EngineTypes.h"

#include <QStringList>
#include <cstdio>

namespace CLI {
class App;
}

namespace VodbDef {

struct CopyArgs {
    QString sourceType, source, destinationType, destination;
    QStringList tables;
    bool replace = false, json = false;
};

// 'copy SRC_TYPE SRC_LOCATION DST_TYPE DST_LOCATION [--table NAME]...
// [--replace] [--json]', declared on `root` to fill `args`.
void DeclareCopy(CLI::App &root, CopyArgs &args);

// The tables with every record into another database. Throws UsageError
// for bad arguments; answers kOk or kRefused.
int Copy(const CopyArgs &args, FILE *out, FILE *err, bool showProgress, const PasswordCallback &ask);

}
