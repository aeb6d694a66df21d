#pragma once

class QWidget;

// The program's help: topics written in HTML, built into the program, shown in
// its own help window at the topic of a help context number.
namespace Help {
constexpr int Contents = 131107;
// Shows the topic of a context number (the contents for an unknown one).
void ShowTopic(int contextId);
// Makes F1 in `window` (and its children) open the topic `contextId`.
void InstallF1(QWidget *window, int contextId);
}
