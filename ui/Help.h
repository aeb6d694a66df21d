#pragma once

#include <QList>
#include <QString>
#include <QUrl>

class QWidget;

// The program's help: topics written in HTML, built into the program, shown in
// its own help window at the topic of a help context number.
namespace Help {
constexpr int Contents = 131107;
// The File menu's items.
constexpr int FileOpen = 131073;
constexpr int FileNew = 131074;
constexpr int FileClose = 131075;
constexpr int FileExit = 131076;
constexpr int FileCopy = 131098; // and the windows of the copy
// Windows that carry no number of their own in the menus.
constexpr int DatabaseTables = 131077; // the tree window
constexpr int DatabaseType = 131078;   // the type chooser
constexpr int ServerConnection = 131097; // the connection window of a database on a server
constexpr int About = 131096;

// The property that holds a widget's (or a menu action's) context number.
inline constexpr const char *ContextProperty = "helpContextId";

// Shows the topic of a context number (the contents for an unknown one).
void ShowTopic(int contextId);
// Makes F1 in `window` (and its children) open the topic `contextId`.
// A child with a number of its own (InstallF1 on it) opens its own topic.
void InstallF1(QWidget *window, int contextId);

// The topic file of a context number, "" when the map has none.
QString TopicFile(int contextId);
// Every context number of the map.
QList<int> ContextIds();
// The help window, nullptr before the first topic was shown.
QWidget *Window();
// The topic the help window shows (an empty URL without a window).
QUrl CurrentTopic();
}
