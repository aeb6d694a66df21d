#pragma once

#include "engine/EngineTypes.h"

#include <QStringList>
#include <cstdio>

namespace VodbDef {

// 'copy SRC_TYPE SRC_LOCATION DST_TYPE DST_LOCATION [--table NAME]...
// [--replace] [--json]': the tables with every record into another
// database. Throws UsageError for bad arguments; answers kOk or kRefused.
int Copy(const QStringList &args, FILE *out, FILE *err, bool showProgress, const PasswordCallback &ask);

}
