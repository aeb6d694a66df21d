#pragma once

class QEvent;
class QPushButton;
class QString;
class QTreeWidget;
class QWidget;

// The small pieces the editor windows build their buttons and lists from.
namespace Controls {
// A button with its caption and tool tip. It is never pressed by Enter in a
// dialog unless it is made the default.
QPushButton *MakeButton(QWidget *parent, const QString &caption, const QString &tip);
// 1-based number of the list's selected row, 0 when none is selected.
int SelectedRow(const QTreeWidget *list);
// Swaps the texts of rows a and b (1-based) in every column and makes b the
// current row: the selection moves with the row.
void SwapRows(QTreeWidget *list, int a, int b);
// A release of the Delete key without Shift, Ctrl or Alt, not repeated: the
// key that removes a list's selected row.
bool IsDeleteKey(const QEvent *event);
}
