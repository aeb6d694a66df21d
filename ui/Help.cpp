#include "ui/Help.h"

// Placeholder until the help window is written.
namespace Help {
void ShowTopic(int) {}
void InstallF1(QWidget *, int) {}
}
