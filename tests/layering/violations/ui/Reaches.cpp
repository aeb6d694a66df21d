// Known offences for the layering check; never compiled.
#include "ui/MainMod.h"
#include "app/MDIMain.h"
#include "engine/DbTypeCatalog.h"
#include "engine/postgres/PgConnInfo.h"
