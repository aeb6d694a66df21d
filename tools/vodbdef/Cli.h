#pragma once

#include "engine/EngineTypes.h"

#include <memory>

#include <QStringList>
#include <cstdio>

// The vodbdef command: drives the definition engine as the editor does.
// Exit codes: 0 success (a warning goes to `err`), 1 the engine refused,
// 2 a usage error.
class DbTypeCatalog;
class DbTypeInfo;

namespace VodbDef {
constexpr int kOk = 0;
constexpr int kRefused = 1;
constexpr int kUsage = 2;

// `args` excludes the program name. Progress is shown on `err` when
// `showProgress` is set. `askPassword` is asked when a database server
// wants a password that its usual places do not give.
int Run(const QStringList &args, FILE *out, FILE *err, bool showProgress, const PasswordCallback &askPassword = {});

// The type of that name; a usage error listing the types when there is none.
std::shared_ptr<DbTypeInfo> TypeNamed(const DbTypeCatalog &cat, const QString &name);

// A location as vodbdef may print it: never with a password.
QString ShownLocation(const DbTypeInfo &type, const QString &location);
}
