// Known offences for the layering check; never compiled.
#pragma once
#include "engine/DbStatus.h"
#include "ui/Prompts.h"
#include <QString>
#include <QtWidgets/QWidget>
