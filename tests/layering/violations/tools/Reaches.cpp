// Known offences for the layering check; never compiled.
#include "engine/copy/DatabaseCopy.h"
#include "engine/sqlite/SqliteDriver.h"
#include "engine/dbase/DbaseDriver.h"
